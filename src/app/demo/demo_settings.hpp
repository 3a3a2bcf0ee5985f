#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/defaults_store.hpp"
#include "platform/system_log.hpp"

namespace quorvane {

/// The user's choices that a demo honours: the six settings, and nothing learnt.
inline constexpr std::array<std::string_view, 6> kDemoHonouredSettings = {
    "consistentGapEnabled", "gapDurationMs",        "showDebugLog",
    "showSongInfo",         "showPlaybackControls", "showAudioFormat"};

/// The settings of a demo run: a store in memory, starting with the user's choices read from
/// the settings file in `userDirectory`. The file is opened read-only (never written, renamed
/// or created), and only the settings above are taken, so that a demo plays with the user's
/// gap and display but nothing it learns or changes reaches the user's own state.
std::shared_ptr<DefaultsStore> makeDemoSettings(const std::filesystem::path& userDirectory,
                                                std::shared_ptr<SystemLog> log);

}  // namespace quorvane
