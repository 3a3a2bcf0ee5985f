// What a sink plays, recorded from outside with pw-record and measured: the stretches of
// sound in it, and so the silences between them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

namespace quorvane::bench {

constexpr int kRecordRate = 48000;
/// Below this the recording counts as silence (-40 dBFS).
constexpr double kSilence = 0.01 * 32767;
/// Silence shorter than this (seconds) inside a song is no gap, by default.
constexpr double kShortestGap = 0.02;

/// pw-record capturing what the sink `sink` plays, mono 16-bit at 48 kHz, until destroyed.
class SinkRecording {
 public:
  SinkRecording(const std::filesystem::path& file, const std::string& sink) {
    const std::string rate = std::to_string(kRecordRate);
    const char* argv[] = {
        "pw-record", "--target",   sink.c_str(), "-P", "{ stream.capture.sink = true }",
        "--rate",    rate.c_str(), "--channels", "1",  "--format",
        "s16",       file.c_str(), nullptr};
    if (::posix_spawnp(&pid_, "pw-record", nullptr, nullptr, const_cast<char**>(argv), environ) !=
        0) {
      throw std::runtime_error("cannot start pw-record");
    }
  }
  ~SinkRecording() { stop(); }
  SinkRecording(const SinkRecording&) = delete;
  SinkRecording& operator=(const SinkRecording&) = delete;

  void stop() {
    if (pid_ != 0) {
      ::kill(pid_, SIGINT);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
};

/// The samples of a 16-bit mono WAV file.
inline std::vector<std::int16_t> samplesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 12;  // after "RIFF", its size and "WAVE"
  while (at + 8 <= bytes.size()) {
    const std::string id(bytes.data() + at, 4);
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    at += 8;
    if (id == "data") {
      const std::size_t end = std::min(bytes.size(), at + size);
      std::vector<std::int16_t> samples((end - at) / 2);
      std::memcpy(samples.data(), bytes.data() + at, samples.size() * 2);
      return samples;
    }
    at += size + (size % 2);
  }
  return {};
}

/// The stretches of sound in `samples`, in seconds from the start, split at any silence longer
/// than `shortestGap` seconds.
inline std::vector<std::pair<double, double>> soundsIn(const std::vector<std::int16_t>& samples,
                                                       double shortestGap = kShortestGap) {
  std::vector<std::pair<double, double>> sounds;
  std::optional<std::size_t> start;
  std::size_t lastLoud = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(static_cast<double>(samples[i])) < kSilence) {
      continue;
    }
    if (start && static_cast<double>(i - lastLoud) / kRecordRate > shortestGap) {
      sounds.emplace_back(static_cast<double>(*start) / kRecordRate,
                          static_cast<double>(lastLoud) / kRecordRate);
      start.reset();
    }
    if (!start) {
      start = i;
    }
    lastLoud = i;
  }
  if (start) {
    sounds.emplace_back(static_cast<double>(*start) / kRecordRate,
                        static_cast<double>(lastLoud) / kRecordRate);
  }
  return sounds;
}

/// The silences between the stretches of sound, in milliseconds.
inline std::vector<double> silencesBetween(const std::vector<std::pair<double, double>>& sounds) {
  std::vector<double> silences;
  for (std::size_t i = 1; i < sounds.size(); ++i) {
    silences.push_back((sounds[i].first - sounds[i - 1].second) * 1000);
  }
  return silences;
}

}  // namespace quorvane::bench
