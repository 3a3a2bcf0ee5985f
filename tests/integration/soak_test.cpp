// A soak on the real desktop: the program follows mpv on the test PipeWire through many short
// tracks of mixed formats, while another program's 48 kHz stream holds the graph (so only
// the program's switch brings a track to its rate), with faults on the way: PipeWire
// restarted, the player killed and started again, the default sink switched, the shared
// database stopped and started, the settings file made read-only. It ends with no crash, the
// player never left paused, every track outside the faults' windows at its native rate, and
// the program's resident memory flat.
//   QUORVANE_SOAK_TRACKS (default 50) tracks, a fault every QUORVANE_SOAK_FAULT_EVERY
//   (default tracks / 6) tracks; scripts/soak runs 1000.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "adapters/linux/pipewire/pipewire_graph.hpp"
#include "fixtures/audio_session.hpp"
#include "fixtures/mpv_process.hpp"
#include "fixtures/program_process.hpp"
#include "fixtures/temporary_directory.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::MpvProcess;
using testing::Playback;
using testing::ProgramProcess;
using testing::ProgramSession;
namespace fs = std::filesystem;

constexpr const char* kHeldSink = "test-sink-a";
constexpr double kTrackSeconds = 1.0;
/// A track is looked at once it has played this long (the switch is long done by then).
constexpr double kSettledSeconds = 0.4;
/// Paused for longer than this, the player counts as left paused.
constexpr auto kStuckPause = 5s;
/// On one track for longer than this, the soak has stalled (a fault that takes long included).
constexpr auto kStall = 60s;

int settingOr(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

/// mpv's properties, asked over its JSON IPC socket on one connection.
class MpvQuery {
 public:
  explicit MpvQuery(fs::path socket) : socket_(std::move(socket)) {}
  ~MpvQuery() { disconnect(); }
  MpvQuery(const MpvQuery&) = delete;
  MpvQuery& operator=(const MpvQuery&) = delete;

  std::optional<nlohmann::json> get(const std::string& property) {
    return request(nlohmann::json::array({"get_property", property}));
  }
  void set(const std::string& property, const nlohmann::json& value) {
    request(nlohmann::json::array({"set_property", property, value}));
  }
  void disconnect() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
      pending_.clear();
    }
  }

 private:
  std::optional<nlohmann::json> request(const nlohmann::json& command) {
    if (fd_ < 0 && !connect()) {
      return std::nullopt;
    }
    const int id = ++lastId_;
    const std::string line = nlohmann::json{{"command", command}, {"request_id", id}}.dump() + "\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      disconnect();
      return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (std::size_t end = pending_.find('\n'); end != std::string::npos;
           end = pending_.find('\n')) {
        const auto reply = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
        pending_.erase(0, end + 1);
        if (reply.is_object() && reply.value("request_id", 0) == id) {
          if (reply.value("error", "") != "success") {
            return std::nullopt;
          }
          return reply.value("data", nlohmann::json());
        }
      }
      pollfd readable{fd_, POLLIN, 0};
      char buffer[4096];
      if (::poll(&readable, 1, 100) > 0) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) {
          disconnect();
          return std::nullopt;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
      }
    }
    return std::nullopt;
  }

  bool connect() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_.string().copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      disconnect();
      return false;
    }
    return true;
  }

  fs::path socket_;
  int fd_ = -1;
  int lastId_ = 0;
  std::string pending_;
};

/// What the soak saw of one track of the playlist.
struct TrackSeen {
  bool looked = false;    // it played past kSettledSeconds at least once
  bool atNative = false;  // the default sink ran at its rate then
  bool inFault = false;   // a fault fell on it or just before it
};

enum class Fault { pipewire, player, defaultSink, database, readOnlySettings };
constexpr Fault kFaults[] = {Fault::pipewire, Fault::player, Fault::defaultSink, Fault::database,
                             Fault::readOnlySettings};

const char* nameOf(Fault fault) {
  switch (fault) {
    case Fault::pipewire:
      return "PipeWire restarted";
    case Fault::player:
      return "player killed and restarted";
    case Fault::defaultSink:
      return "default sink switched";
    case Fault::database:
      return "shared database stopped and started";
    case Fault::readOnlySettings:
      return "settings file made read-only";
  }
  return "";
}

/// A Firestore emulator of the soak's own, on a port it keeps across a restart.
class OwnEmulator {
 public:
  explicit OwnEmulator(const fs::path& directory)
      : environment_("QUORVANE_EMULATOR_DIR=" + (directory / "emulator").string() +
                     " QUORVANE_EMULATOR_PORT=" + std::to_string(20000 + ::getpid() % 40000) + " "),
        host_(start()) {}
  ~OwnEmulator() { stop(); }
  OwnEmulator(const OwnEmulator&) = delete;
  OwnEmulator& operator=(const OwnEmulator&) = delete;

  /// Where it answers; empty where there is no emulator on this machine.
  [[nodiscard]] const std::string& host() const { return host_; }
  void stop() const {
    // Stopping one that is not running fails, and that is no fault of the test's.
    [[maybe_unused]] const int status = std::system(
        (environment_ + QUORVANE_SOURCE_DIR + "/scripts/stop-firestore-emulator 2>/dev/null")
            .c_str());
  }
  /// Starts it (again); where it answers, or empty.
  [[nodiscard]] std::string start() const {
    const std::string output = testing::outputOf(environment_ + QUORVANE_SOURCE_DIR +
                                                 "/scripts/start-firestore-emulator 2>/dev/null");
    const std::string_view variable = "FIRESTORE_EMULATOR_HOST=";
    const auto at = output.find(variable);
    if (at == std::string::npos) {
      return {};
    }
    const auto from = at + variable.size();
    return output.substr(from, output.find('\n', from) - from);
  }

 private:
  std::string environment_;
  std::string host_;
};

TEST(SoakTest, FollowsAPlayerThroughManyTracksAndFaultsAtTheNativeRate) {
  if (!testing::inAudioSession()) {
    GTEST_SKIP() << "no audio session of the test's own: run through scripts/with-audio-session";
  }
  const int trackCount = settingOr("QUORVANE_SOAK_TRACKS", 50);
  const int faultEvery = settingOr("QUORVANE_SOAK_FAULT_EVERY", std::max(5, trackCount / 6));
  testing::TemporaryDirectory directory;
  ProgramSession session;
  auto graph = PipeWireGraph::connect(5s);
  ASSERT_NE(graph, nullptr);

  // A pool of tracks, five formats, each on an album of its own; the playlist cycles through
  // it so that every track change changes the rate.
  const std::pair<std::uint32_t, std::uint32_t> formats[] = {
      {44100, 16}, {96000, 24}, {48000, 24}, {192000, 24}, {88200, 24}};
  std::vector<fs::path> pool;
  std::vector<std::uint32_t> poolRates;
  for (int i = 0; i < 20; ++i) {
    const auto [rate, bits] = formats[i % 5];
    const std::string title = "Soak" + std::to_string(i);
    pool.push_back(testing::makeTrack(
        directory.path(), {title, "Album" + title, "Artist", rate, bits, kTrackSeconds}));
    poolRates.push_back(rate);
  }
  std::vector<fs::path> playlist;
  std::vector<std::uint32_t> rates;
  for (int i = 0; i < trackCount; ++i) {
    playlist.push_back(pool[static_cast<std::size_t>(i) % pool.size()]);
    rates.push_back(poolRates[static_cast<std::size_t>(i) % pool.size()]);
  }

  OwnEmulator emulator(directory.path());
  const std::string project = "quorvane-soak-" + std::to_string(::getpid());
  std::vector<std::string> environment = {"PIPEWIRE_RUNTIME_DIR=" +
                                          std::string(std::getenv("PIPEWIRE_RUNTIME_DIR"))};
  if (!emulator.host().empty()) {
    session.writeSettings(R"({"firestoreProjectId": ")" + project + R"("})");
    environment.push_back("FIRESTORE_EMULATOR_HOST=" + emulator.host());
    environment.push_back("QUORVANE_FIRESTORE_PROJECT=" + project);
  }

  testing::writeSilence(directory.path() / "silence.wav", 48000, 600);
  auto held = std::make_unique<Playback>(directory.path() / "silence.wav", kHeldSink);
  ProgramProcess program({"--platform", "linux", "--headless"}, session.environment(environment));
  ASSERT_TRUE(program.waitForLine("Quorvane ", 20s)) << program.errors();
  const fs::path socket = directory.path() / "mpv.socket";
  auto mpv = std::make_unique<MpvProcess>(socket, playlist, "pipewire", false);
  MpvQuery query(socket);

  std::vector<TrackSeen> seen(static_cast<std::size_t>(trackCount));
  std::map<Fault, int> injected;
  std::vector<std::pair<int, long>> memory;  // (track, kB)
  int offset = 0;                            // the global index of the current mpv's first entry
  int lastPosition = -1;
  int nextFault = faultEvery;
  int faultsDone = 0;
  int pausesNeverResumed = 0;
  int heldRestarts = 0;
  std::chrono::steady_clock::time_point pausedSince{};  // the epoch while it plays
  std::future<bool> emulatorBack;
  int restoreSettingsAt = -1;
  const std::string sinkB = "test-sink-b";
  bool onSinkB = false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(trackCount * 4 + 120);
  auto lastProgress = std::chrono::steady_clock::now();
  auto lastRestart = lastProgress;
  int playerStartedAgain = 0;

  const auto markFault = [&seen, trackCount](int from) {
    for (int i = std::max(0, from - 1); i < std::min(trackCount, from + 3); ++i) {
      seen[static_cast<std::size_t>(i)].inFault = true;
    }
  };
  const auto inject = [&](Fault fault, int at) {
    ++injected[fault];
    markFault(at);
    switch (fault) {
      case Fault::pipewire:
        held.reset();
        testing::audioSession("--stop-pipewire");
        std::this_thread::sleep_for(1s);
        testing::audioSession("--start-pipewire");
        held = std::make_unique<Playback>(directory.path() / "silence.wav", kHeldSink);
        // mpv without its sound server fails each file at once and runs off the end of its
        // playlist; its user starts it again at the next track.
        query.set("playlist-pos", at + 1 - offset);
        query.set("pause", false);
        markFault(at + 1);
        break;
      case Fault::player: {
        mpv->kill();
        query.disconnect();
        std::this_thread::sleep_for(500ms);
        offset = at + 1;
        const std::vector<fs::path> rest(playlist.begin() + offset, playlist.end());
        mpv = std::make_unique<MpvProcess>(socket, rest, "pipewire", false);
        markFault(offset);
        break;
      }
      case Fault::defaultSink:
        testing::makeDefault(onSinkB ? kHeldSink : sinkB);
        onSinkB = !onSinkB;
        break;
      case Fault::database:
        if (!!emulator.host().empty()) {
          --injected[fault];
          break;
        }
        emulator.stop();
        emulatorBack =
            std::async(std::launch::async, [&emulator] { return !emulator.start().empty(); });
        break;
      case Fault::readOnlySettings:
        fs::permissions(session.settingsFile(), fs::perms::owner_read | fs::perms::group_read,
                        fs::perm_options::replace);
        restoreSettingsAt = at + faultEvery / 2;
        break;
    }
  };

  while (std::chrono::steady_clock::now() < deadline) {
    program.waitForLine("\x01", 1ms);  // keeps its output flowing
    if (!held->isPlaying()) {          // at the end of its file, or it failed
      ++heldRestarts;
      held = std::make_unique<Playback>(directory.path() / "silence.wav", kHeldSink);
    }
    ASSERT_TRUE(program.isRunning()) << "the program ended: " << program.errors();
    const auto position = query.get("playlist-pos");
    const auto paused = query.get("pause");
    const auto time = query.get("time-pos");
    if (std::chrono::steady_clock::now() - lastProgress > kStall) {
      ADD_FAILURE() << "the player stopped moving on at track " << lastPosition;
      break;
    }
    if (!position || !position->is_number_integer() || position->get<int>() < 0) {
      if (lastPosition >= trackCount - 1) {
        break;  // the playlist ended
      }
      // mpv ran off the end of its list (its sound server was not back when it tried the
      // next files): its user starts it again at the next track.
      if (position && std::chrono::steady_clock::now() - lastRestart > 2s) {
        lastRestart = std::chrono::steady_clock::now();
        ++playerStartedAgain;
        markFault(lastPosition + 1);
        query.set("playlist-pos", lastPosition + 1 - offset);
        query.set("pause", false);
      }
      std::this_thread::sleep_for(50ms);
      continue;
    }
    const int current = offset + position->get<int>();
    if (current != lastPosition) {
      lastPosition = current;
      lastProgress = std::chrono::steady_clock::now();
      if (current % std::max(1, trackCount / 10) == 0) {
        memory.emplace_back(current, program.residentKilobytes());
      }
      if (current == restoreSettingsAt) {
        fs::permissions(session.settingsFile(), fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
      }
      if (current >= nextFault && current < trackCount - 3) {
        inject(kFaults[faultsDone % std::size(kFaults)], current);
        ++faultsDone;
        nextFault += faultEvery;
        continue;
      }
    }
    const bool isPaused = paused && paused->is_boolean() && paused->get<bool>();
    const auto now = std::chrono::steady_clock::now();
    if (!isPaused) {
      pausedSince = {};
    } else if (pausedSince == std::chrono::steady_clock::time_point{}) {
      pausedSince = now;
    } else if (now - pausedSince > kStuckPause) {
      ++pausesNeverResumed;
      query.set("pause", false);  // so that the soak goes on
      pausedSince = {};
    }
    if (!isPaused && time && time->is_number() && time->get<double>() >= kSettledSeconds) {
      const auto state = graph->state();
      const GraphSink* sink = state.defaultSink();
      auto& track = seen[static_cast<std::size_t>(current)];
      track.looked = true;
      track.atNative =
          track.atNative || (sink != nullptr && sink->running && sink->format &&
                             sink->format->rate == rates[static_cast<std::size_t>(current)]);
    }
    if (current == trackCount - 1 && time && time->is_number() &&
        time->get<double>() > kTrackSeconds - 0.3) {
      std::this_thread::sleep_for(500ms);
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (restoreSettingsAt >= 0) {
    fs::permissions(session.settingsFile(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
  }
  memory.emplace_back(lastPosition, program.residentKilobytes());
  if (emulatorBack.valid()) {
    emulatorBack.wait();
  }

  int looked = 0;
  int atNative = 0;
  int notLooked = 0;
  std::vector<int> offRate;
  for (int i = 0; i < trackCount; ++i) {
    const auto& track = seen[static_cast<std::size_t>(i)];
    if (track.inFault) {
      continue;
    }
    notLooked += track.looked ? 0 : 1;
    looked += track.looked ? 1 : 0;
    atNative += track.atNative ? 1 : 0;
    if (track.looked && !track.atNative) {
      offRate.push_back(i);
    }
  }
  const bool running = program.isRunning();
  program.sendSignal(SIGTERM);
  const auto exitStatus = program.waitForExit(20s);
  mpv->stop();
  if (onSinkB) {
    testing::makeDefault(kHeldSink);
  }

  std::printf("soak: %d tracks of %.1f s (last reached %d), a fault every %d tracks\n", trackCount,
              kTrackSeconds, lastPosition, faultEvery);
  for (const Fault fault : kFaults) {
    std::printf("  %-38s %d%s\n", nameOf(fault), injected[fault],
                fault == Fault::database && !!emulator.host().empty() ? " (no emulator here)" : "");
  }
  std::printf(
      "  tracks outside the faults' windows: %d looked at, %d at their native rate, %d "
      "not seen playing\n",
      looked, atNative, notLooked);
  std::printf("  pauses never resumed: %d\n", pausesNeverResumed);
  std::printf("  the other program's 48 kHz stream started again: %d times\n", heldRestarts);
  std::printf("  mpv started again after it ran off its list: %d times\n", playerStartedAgain);
  std::printf("  resident memory (track: MB):");
  for (const auto& [track, kilobytes] : memory) {
    std::printf(" %d: %.1f", track, static_cast<double>(kilobytes) / 1024);
  }
  std::printf("\n");
  std::fflush(stdout);

  EXPECT_TRUE(running) << "the program crashed: " << program.errors();
  EXPECT_EQ(exitStatus, 0) << program.errors();
  EXPECT_GE(lastPosition, trackCount - 1) << "the playlist was not played to its end";
  EXPECT_EQ(pausesNeverResumed, 0);
  EXPECT_EQ(atNative, looked)
      << "first tracks off their rate: "
      << ::testing::PrintToString(std::vector<int>(
             offRate.begin(), offRate.begin() + std::min<std::ptrdiff_t>(std::ssize(offRate), 10)));
  EXPECT_GE(looked, trackCount / 2);
  // Flat: the last sample within a few megabytes of the one after the first fifth of the run.
  if (memory.size() >= 3) {
    const long early = memory[memory.size() >= 5 ? 2 : 1].second;
    EXPECT_LE(memory.back().second - early, std::max(4096L, early / 20))
        << "the resident memory grew";
  }
}

}  // namespace
}  // namespace quorvane
