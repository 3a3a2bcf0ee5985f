// Not a Google Benchmark: the program with its tray on the real platform, following mpv
// through a long real run, then idle with nothing playing: its resident memory along the run,
// and its wake-ups (its threads' context switches) and CPU per second while idle.
// Runs in an audio session and on a desktop of its own:
//   scripts/with-audio-session scripts/with-desktop-session --watcher WATCHER
//     build/bench/tray_footprint [MINUTES of playback, default 10] [SECONDS idle, default 60]
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/audio_playback.hpp"
#include "fixtures/mpv_process.hpp"
#include "fixtures/program_process.hpp"
#include "fixtures/temporary_directory.hpp"
#include "process_usage.hpp"

int main(int argc, char** argv) {
  using namespace quorvane;
  using namespace std::chrono_literals;
  if (std::getenv("QUORVANE_AUDIO_SESSION") == nullptr || std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr,
                 "run in an audio session and on a desktop of its own: scripts/with-audio-session "
                 "scripts/with-desktop-session --watcher WATCHER %s\n",
                 argv[0]);
    return 2;
  }
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10;
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
  testing::TemporaryDirectory directory;
  testing::ProgramSession session;

  std::vector<std::filesystem::path> tracks;
  const std::pair<std::uint32_t, std::uint32_t> formats[] = {
      {44100, 16}, {96000, 24}, {48000, 24}, {88200, 24}, {192000, 24}};
  for (int i = 0; i < 10; ++i) {
    const auto [rate, bits] = formats[i % 5];
    const std::string title = "Long" + std::to_string(i);
    tracks.push_back(
        testing::makeTrack(directory.path(), {title, "Album" + title, "Artist", rate, bits, 20}));
  }
  testing::ProgramProcess program(
      {"--platform", "linux"},
      session.environment(
          {"PIPEWIRE_RUNTIME_DIR=" + std::string(std::getenv("PIPEWIRE_RUNTIME_DIR"))}));
  if (!program.waitForLine("Quorvane ", 20s)) {
    std::fprintf(stderr, "the program did not start: %s\n", program.errors().c_str());
    return 1;
  }
  const long started = program.residentKilobytes();
  testing::MpvProcess mpv(directory.path() / "mpv.socket", tracks, "pipewire", false);
  mpv.command(R"({"command": ["set_property", "loop-playlist", "inf"]})");

  std::printf("the program with its tray on PipeWire, following mpv (10 tracks of 20 s, looped)\n");
  std::printf("resident memory: at the start %.1f MB\n", static_cast<double>(started) / 1024);
  const auto start = std::chrono::steady_clock::now();
  for (double played = 0; played < minutes;) {
    played = std::min(played + 1, minutes);
    const auto until = start + std::chrono::milliseconds(static_cast<long>(played * 60'000));
    while (std::chrono::steady_clock::now() < until) {
      program.waitForLine("\x01", 1s);  // keeps its output flowing
    }
    std::printf("  after %5.1f min of playback: %.1f MB\n", played,
                static_cast<double>(program.residentKilobytes()) / 1024);
    std::fflush(stdout);
  }
  const std::size_t switches = program.countLines("[Cache] ") + program.countLines("[Detect] ");

  mpv.command(R"({"command": ["set_property", "pause", true]})");
  std::this_thread::sleep_for(3s);  // the pause taken in and the device left alone
  program.waitForLine("\x01", 10ms);
  const bench::Usage before = bench::usageOf(program.pid());
  const auto idleStart = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - idleStart < std::chrono::seconds(idleSeconds)) {
    program.waitForLine("\x01", 1s);
  }
  const bench::Usage after = bench::usageOf(program.pid());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - idleStart).count();
  std::printf("resident memory at the end: %.1f MB (%zu cache and detection lines seen)\n",
              static_cast<double>(program.residentKilobytes()) / 1024, switches);
  std::printf("idle with mpv paused, %.0f s: %.2f wake-ups/s, CPU %.3f%%\n", seconds,
              static_cast<double>(after.contextSwitches - before.contextSwitches) / seconds,
              (after.cpuSeconds - before.cpuSeconds) / seconds * 100);
  mpv.stop();
  program.sendSignal(SIGTERM);
  program.waitForExit(20s);
  return 0;
}
