/*
 * Prints the default output device's format, then how the followed player's music reaches it. The
 * arguments are checked first, then a session is opened and a controller made on it to supply the
 * device's values. A missing session or device ends the run before anything is written to `out`.
 */
#include "app/commands/status_command.hpp"

#include <cstdint>
#include <ostream>
#include <string>

#include "app/commands/command_support.hpp"
#include "core/audio/audio_device_manager.hpp"
#include "core/formats/decimal_text.hpp"
#include "core/ui/status_bar_controller.hpp"
#include "support/terminal_text.hpp"

namespace quorvane {
namespace {

constexpr std::string_view kStatusHelp =
    "Usage: quorvane status\n"
    "Shows the default output device: its name and id, its nominal sample rate and bit depth.\n"
    "Exits with 1 where there is no real output device (no PipeWire answers).\n";

/// A device's bit depth in words: 0 is a depth the device does not tell (it has not run).
std::string depthText(std::uint32_t bits) {
  return bits != 0 ? std::to_string(bits) : "not known";
}

int runStatus(Arguments arguments, const SubcommandContext& context, std::ostream& out,
              std::ostream& err) {
  // The count includes the command's own name: "status" alone is 1, while "status x" is 2 and is
  // refused.
  if (arguments.size() != 1) {
    return usageError(err, "status", "takes no arguments");
  }
  const auto session = openOutput(context, "status", err);
  if (!session) {
    return kFailureStatus;
  }
  auto controller = makeController(*session, context);
  if (controller->audioDeviceManager()->defaultOutputDeviceId().value() == kAudioObjectUnknown) {
    err << "quorvane status: there is no default output device\n";
    return kFailureStatus;
  }
  out << "Default output device: " << deviceText(*controller) << '\n'
      << "Nominal sample rate: " << decimalText(controller->currentSampleRate().value()) << " Hz\n"
      << "Bit depth: " << depthText(controller->currentBitDepth().value()) << '\n';
  // No verdict leaves both lines out; a verdict without a player prints "none". Neither changes
  // the exit status, which stays 0 once the device is shown.
  if (const auto weighed = session->followedPlayerVerdict()) {
    if (weighed->player) {
      out << "Followed player: " << terminalSafe(*weighed->player) << '\n'
          << "Playback: " << terminalSafe(StatusBarController::verdictLine(weighed->verdict))
          << '\n';
    } else {
      out << "Followed player: none (no MPRIS player plays)\n";
    }
  }
  return 0;
}

}  // namespace

const Subcommand& statusCommand() {
  // Built on the first call and kept until the program ends, so pointers to it stay valid.
  static const Subcommand kCommand{"status", kStatusHelp, {}, runStatus};
  return kCommand;
}

}  // namespace quorvane
