// Sound for the audio session of a test or benchmark (scripts/with-audio-session): files of
// silence and a player that plays one to a sink.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;  // NOLINT(readability-identifier-naming): POSIX names it

namespace quorvane::testing {

/// A WAV file of `seconds` of silence, 16-bit stereo at `rate`.
inline void writeSilence(const std::filesystem::path& path, std::uint32_t rate,
                         std::uint32_t seconds) {
  const std::uint32_t bytes = rate * 4 * seconds;
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  const std::string zeros(bytes, '\0');
  out.write(zeros.data(), bytes);
}

/// A player of the test's own, playing to one sink until it is destroyed.
class Playback {
 public:
  Playback(const std::filesystem::path& file, const std::string& sink)
      : Playback({"pw-play", "--target=" + sink, file.string()}) {}

  /// `file` looped into the default sink by a plain mpv (no MPRIS, so no player to follow):
  /// steadier than pw-play, which now and then dies with a double free as the graph's rate
  /// changes under it.
  static Playback looping(const std::filesystem::path& file) {
    return Playback({"mpv", "--no-config", "--no-video", "--ao=pipewire", "--really-quiet",
                     "--loop-file=inf", file.string()});
  }
  ~Playback() {
    if (pid_ != 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  /// Whether pw-play still plays (it ends at the end of its file, or when it fails).
  [[nodiscard]] bool isPlaying() {
    if (pid_ != 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = 0;
    }
    return pid_ != 0;
  }

 private:
  explicit Playback(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv.front(), nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + arguments.front());
    }
  }

  pid_t pid_ = 0;
};

}  // namespace quorvane::testing
