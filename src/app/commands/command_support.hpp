#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/command_context.hpp"
#include "core/audio/sample_rate_controller.hpp"
#include "ports/defaults_store.hpp"

// What the terminal commands share: reading numbers as typed, storing a change of the
// settings, and opening the real output device with the controller over it. Each says what
// went wrong on `err` as "quorvane COMMAND: ..." and answers the exit status to return.

namespace quorvane {

/// `text` as a whole integer; none for anything else.
std::optional<std::int64_t> integerOf(std::string_view text);
/// `text` as a finite number; none for anything else.
std::optional<double> numberOf(std::string_view text);

/// Stores what `store` holds; says so and answers the failure status when it could not (the
/// store has logged why).
int storeChanges(DefaultsStore& store, std::string_view command, const std::string& what,
                 std::ostream& err);

/// The real output devices, or none with the command's message said (and `consequence`
/// after it, "; nothing was changed").
std::unique_ptr<OutputDeviceSession> openOutput(const SubcommandContext& context,
                                                std::string_view command, std::ostream& err,
                                                std::string_view consequence = "");

/// The sample-rate controller of `session`'s default device.
std::shared_ptr<SampleRateController> makeController(OutputDeviceSession& session,
                                                     const SubcommandContext& context);

/// The controller's device as a command names it: "Name (id 2)".
std::string deviceText(const SampleRateController& controller);

}  // namespace quorvane
