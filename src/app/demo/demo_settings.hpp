#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "ports/defaults_store.hpp"
#include "ports/system_log.hpp"
#include "runtime/executor.hpp"

namespace quorvane {

/// The user's choices that a demo honours: the six settings, and nothing learnt.
inline constexpr std::array<std::string_view, 6> kDemoHonouredSettings = {
    "consistentGapEnabled", "gapDurationMs",        "showDebugLog",
    "showSongInfo",         "showPlaybackControls", "showAudioFormat"};

/// The settings of a demo run: the user's choices above, read through from the settings file
/// in `userDirectory` and followed as the user changes them (reread on `reader`), with every
/// change of the demo's own kept in memory. The file is opened read-only (never written,
/// renamed or created), so that a demo plays with the user's gap and display but nothing it
/// learns or changes reaches the user's own state.
std::shared_ptr<DefaultsStore> makeDemoSettings(const std::filesystem::path& userDirectory,
                                                std::shared_ptr<SystemLog> log, Executor& reader);

}  // namespace quorvane
