/*
 * Changes the rate and bit depth of the default output device, or hands the choice back to the
 * system. `runSet` checks what was typed, opens a session that may change the device, and starts
 * `setAndReport` on the session's scheduler. It then serves that scheduler on its own thread until
 * the coroutine stops it or the time is up, and reads the outcome from two locals the coroutine
 * fills. "auto" goes through `runSetAuto`, which releases the rate directly and does not serve the
 * scheduler.
 */
#include "app/commands/set_command.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "app/commands/command_support.hpp"
#include "core/audio/audio_device_manager.hpp"
#include "core/formats/decimal_text.hpp"
#include "runtime/spawn.hpp"

namespace quorvane {
namespace {

constexpr std::string_view kSetHelp =
    "Usage: quorvane set RATE [BITS]\n"
    "       quorvane set auto\n"
    "Sets the default output device to the offered sample rate nearest RATE (in Hz) and to\n"
    "BITS per sample: 16, 24 or 32, or 0 (the default) to keep the current depth. Says which\n"
    "device it changed. 'auto' hands the rate back to the system's own choice, which it\n"
    "takes when nothing plays, and puts back the sample format the device had before\n"
    "Quorvane or 'set' changed it. Exits with 1 where there is no real output device.\n";

/// How long "set" waits at most for the device (the controller gives up after 3 s).
constexpr auto kSetLimit = std::chrono::seconds(10);

// Holds its own share of the controller for as long as it runs, but `session`, `error` and `done`
// are the caller's. An exception becomes text in `error`, since the caller learns the outcome only
// through these variables.
Task<void> setAndReport(std::shared_ptr<SampleRateController> controller, double rate,
                        std::optional<std::uint32_t> depth, OutputDeviceSession& session,
                        std::string& error, bool& done) {
  try {
    co_await controller->setAudioFormat(rate, depth);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Set after success and failure alike, so a false `done` after serving means that the time ran
  // out, not that the change was refused.
  done = true;
  session.stopServing();
}

/// The bit depths a device can be set to; 0 keeps the current one.
constexpr std::array<std::int64_t, 4> kSettableBitDepths = {0, 16, 24, 32};

/// The output devices, where this command may change them; else none, and says why.
std::unique_ptr<OutputDeviceSession> openOutputToChange(const SubcommandContext& context,
                                                        std::ostream& err) {
  auto session = openOutput(context, "set", err, "; nothing was changed");
  // Without a session `openOutput` has already given its message, so the refusal is asked for only
  // when there is one. A caller that gets none therefore just returns the failure status.
  if (const auto refused = session ? session->changesRefused() : std::nullopt) {
    err << "quorvane set: " << *refused << "; nothing was changed\n";
    return nullptr;
  }
  return session;
}

int runSetAuto(const SubcommandContext& context, std::ostream& out, std::ostream& err) {
  const auto session = openOutputToChange(context, err);
  if (!session) {
    return kFailureStatus;
  }
  // Made before the release because both messages below name the device through it.
  auto controller = makeController(*session, context);
  if (!session->releaseRate()) {
    err << "quorvane set: " << deviceText(*controller) << " did not change: the system refused\n";
    return kFailureStatus;
  }
  out << "Output " << deviceText(*controller)
      << " left to the system's own choice of rate: it runs at "
      << decimalText(controller->currentSampleRate().value())
      << " Hz until it next changes by itself\n";
  return 0;
}

int runSet(Arguments arguments, const SubcommandContext& context, std::ostream& out,
           std::ostream& err) {
  // Only "auto" on its own is taken here. "set auto 24" goes on to be read as a rate and fails as
  // one.
  if (arguments.size() == 2 && arguments[1] == "auto") {
    return runSetAuto(context, out, err);
  }
  if (arguments.size() < 2 || arguments.size() > 3) {
    return usageError(err, "set", "expected RATE [BITS] or auto");
  }
  const auto rate = numberOf(arguments[1]);
  if (!rate || *rate <= 0) {
    return usageError(err, "set", "'" + std::string(arguments[1]) + "' is not a sample rate in Hz");
  }
  std::optional<std::uint32_t> depth;
  if (arguments.size() == 3) {
    const auto bits = integerOf(arguments[2]);
    if (!bits || std::find(kSettableBitDepths.begin(), kSettableBitDepths.end(), *bits) ==
                     kSettableBitDepths.end()) {
      return usageError(
          err, "set",
          "'" + std::string(arguments[2]) +
              "' is not a bit depth: give 16, 24 or 32, or 0 to keep the current one");
    }
    // A typed 0 leaves `depth` empty, just as leaving BITS out does. "set 96000 24" gives a rate
    // of 96000 and a depth of 24, while "set 96000 0" gives the rate alone.
    if (*bits != 0) {
      depth = static_cast<std::uint32_t>(*bits);
    }
  }
  // Opened only after both arguments have passed, so a mistyped rate or depth never reaches a
  // device.
  const auto session = openOutputToChange(context, err);
  if (!session) {
    return kFailureStatus;
  }
  auto controller = makeController(*session, context);
  std::string error;
  bool done = false;
  spawn(session->scheduler().main(), setAndReport(controller, *rate, depth, *session, error, done));
  session->serve(kSetLimit);
  // `error` has something to say only once the coroutine has finished; before that the message is
  // "no answer".
  if (!done || !error.empty()) {
    err << "quorvane set: " << deviceText(*controller)
        << " did not change: " << (done ? error : "no answer") << '\n';
    return kFailureStatus;
  }
  // Prints the controller's current rate, not the one typed, because the device takes the nearest
  // rate it offers.
  out << "Output " << deviceText(*controller) << " set to "
      << decimalText(controller->currentSampleRate().value()) << " Hz";
  // A current depth of 0 is left out of the line rather than printed as "0 bit".
  if (const std::uint32_t bits = controller->currentBitDepth().value(); bits != 0) {
    out << ", " << bits << " bit";
  }
  out << '\n';
  return 0;
}

}  // namespace

const Subcommand& setCommand() {
  static const Subcommand kCommand{"set", kSetHelp, {}, runSet};
  return kCommand;
}

}  // namespace quorvane
