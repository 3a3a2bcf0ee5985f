// The audio session of a test: scripts/with-audio-session starts a PipeWire, WirePlumber and
// a D-Bus session bus of the test's own, with four test sinks. These helpers play to them
// and look at them from outside, as a user does with pw-play, pw-dump and wpctl.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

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

/// A sink that exists while this object does: pw-cli makes it and keeps it while it runs.
class TransientSink {
 public:
  TransientSink(const std::string& name, const std::string& description) {
    int input[2];
    if (::pipe(input) != 0) {
      throw std::runtime_error("cannot make a pipe for pw-cli");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"pw-cli", nullptr};
    const int spawned =
        ::posix_spawnp(&pid_, "pw-cli", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    input_ = input[1];
    if (spawned != 0) {
      throw std::runtime_error("cannot start pw-cli");
    }
    const std::string command =
        "create-node adapter { factory.name = support.null-audio-sink node.name = \"" + name +
        "\" node.description = \"" + description +
        "\" media.class = Audio/Sink audio.position = \"FL,FR\" object.linger = false }\n";
    if (::write(input_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
      throw std::runtime_error("cannot talk to pw-cli");
    }
  }
  ~TransientSink() { remove(); }
  TransientSink(const TransientSink&) = delete;
  TransientSink& operator=(const TransientSink&) = delete;

  /// The sink goes, with the program that made it.
  void remove() {
    if (pid_ != 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      ::close(input_);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
};

/// The rate the session's clock is forced to; 0 when it is not.
inline std::uint32_t forcedRate() {
  const std::string line = outputOf("pw-metadata -n settings 0 clock.force-rate");
  const auto value = line.find("value:'");
  return value == std::string::npos
             ? 0
             : static_cast<std::uint32_t>(std::strtoul(line.c_str() + value + 7, nullptr, 10));
}

}  // namespace quorvane::testing
