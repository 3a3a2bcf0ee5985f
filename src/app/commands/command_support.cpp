/*
 * Reads typed numbers strictly and gives commands a controller over the real output device. The
 * number readers answer none and leave the message to their caller, while `storeChanges` and
 * `openOutput` write theirs to `err` themselves. `makeController` needs a session that was really
 * opened, and `deviceText` then takes the name and id from the manager held by that controller.
 */
#include "app/commands/command_support.hpp"

#include <charconv>
#include <cmath>
#include <ostream>

#include "app/command_arguments.hpp"
#include "core/audio/audio_device_manager.hpp"
#include "support/terminal_text.hpp"

namespace quorvane {

std::optional<std::int64_t> integerOf(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be used up: "44100" gives 44100, but "44100Hz" stops at the H and an
  // empty text reads nothing, so both give none.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}
std::optional<double> numberOf(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // `from_chars` also reads "inf" and "nan" into a double, so the finite check has to come on top
  // of the one for leftover text.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}
int storeChanges(DefaultsStore& store, std::string_view command, const std::string& what,
                 std::ostream& err) {
  if (store.flush()) {
    return 0;
  }
  err << "quorvane " << command << ": " << what << " could not be stored\n";
  return kFailureStatus;
}
std::unique_ptr<OutputDeviceSession> openOutput(const SubcommandContext& context,
                                                std::string_view command, std::ostream& err,
                                                std::string_view consequence) {
  std::string whyNot;
  auto session = context.openOutput ? context.openOutput(whyNot) : nullptr;
  if (!session) {
    err << "quorvane " << command << ": "
        << (whyNot.empty() ? "there is no real output device" : whyNot) << consequence << '\n';
  }
  return session;
}
std::shared_ptr<SampleRateController> makeController(OutputDeviceSession& session,
                                                     const SubcommandContext& context) {
  auto manager = std::make_shared<AudioDeviceManager>(session.hardware(), session.scheduler(),
                                                      context.console);
  return SampleRateController::create(manager, session.scheduler(), context.systemLog);
}
std::string deviceText(const SampleRateController& controller) {
  const auto& manager = controller.audioDeviceManager();
  return terminalSafe(manager->defaultOutputDeviceName().value()) + " (id " +
         std::to_string(manager->defaultOutputDeviceId().value()) + ")";
}

}  // namespace quorvane
