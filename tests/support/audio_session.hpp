// The audio session of a test: scripts/with-audio-session starts a PipeWire, WirePlumber and
// a D-Bus session bus of the test's own, with four test sinks. These helpers play to them
// and look at them from outside, as a user does with pw-play, pw-dump and wpctl.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/audio_playback.hpp"

namespace quorvane::testing {

/// Whether the test runs in an audio session of its own.
inline bool inAudioSession() {
  return std::getenv("QUORVANE_AUDIO_SESSION") != nullptr;
}

/// Runs a shell command of the test's; its standard output.
inline std::string outputOf(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) {
      output.append(buffer, read);
    }
    ::pclose(pipe);
  }
  return output;
}

/// A sink as `pw-dump` shows it from outside: its global id, state and running format.
struct DumpedSink {
  std::uint32_t id = 0;
  std::string state;
  std::string format;  // "S24LE", "F32P"; empty while it has none
  std::uint32_t rate = 0;
};

inline DumpedSink dumped(const std::string& name) {
  const auto objects = nlohmann::json::parse(outputOf("pw-dump " + name), nullptr, false);
  DumpedSink result;
  for (const auto& object : objects.is_array() ? objects : nlohmann::json::array()) {
    const auto& info = object.value("info", nlohmann::json::object());
    if (info.value("props", nlohmann::json::object()).value("node.name", "") != name) {
      continue;
    }
    result.id = object.value("id", 0U);
    result.state = info.value("state", "");
    const auto formats =
        info.value("params", nlohmann::json::object()).value("Format", nlohmann::json::array());
    if (!formats.empty()) {
      result.format = formats[0].value("format", "");
      result.rate = formats[0].value("rate", 0U);
    }
  }
  return result;
}

/// Makes `name` the default sink, as a user does.
inline void makeDefault(const std::string& name) {
  ASSERT_EQ(std::system(("wpctl set-default " + std::to_string(dumped(name).id)).c_str()), 0);
}

/// Stops or starts the session's PipeWire and WirePlumber (see scripts/with-audio-session).
inline void audioSession(const char* what) {
  const std::string script = std::string(QUORVANE_SOURCE_DIR) + "/scripts/with-audio-session";
  ASSERT_EQ(std::system((script + " " + what).c_str()), 0);
}

/// The rate the session's clock is forced to; 0 when it is not.
inline std::uint32_t forcedRate() {
  const std::string line = outputOf("pw-metadata -n settings 0 clock.force-rate");
  const auto value = line.find("value:'");
  return value == std::string::npos
             ? 0
             : static_cast<std::uint32_t>(std::strtoul(line.c_str() + value + 7, nullptr, 10));
}

}  // namespace quorvane::testing
