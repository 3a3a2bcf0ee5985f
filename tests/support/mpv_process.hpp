// mpv with its MPRIS plugin, as a test's music player on the test's session bus (see
// scripts/with-audio-session), and tagged test tracks made with sox.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;  // NOLINT(readability-identifier-naming): POSIX names it

namespace quorvane::testing {

/// A FLAC file of `seconds` of a quiet tone, with tags, made by sox.
struct TestTrack {
  std::string title;
  std::string album;
  std::string artist;
  std::uint32_t rate = 44100;
  std::uint32_t bits = 16;
  double seconds = 2;
};

inline std::filesystem::path makeTrack(const std::filesystem::path& directory,
                                       const TestTrack& track) {
  const auto path = directory / (track.title + ".flac");
  const std::string command = "sox -n -r " + std::to_string(track.rate) + " -b " +
                              std::to_string(track.bits) + " -c 2 --comment 'TITLE=" + track.title +
                              "' --add-comment 'ALBUM=" + track.album +
                              "' --add-comment 'ARTIST=" + track.artist + "' '" + path.string() +
                              "' synth " + std::to_string(track.seconds) + " sine 440 vol 0.1";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("sox could not make " + path.string());
  }
  return path;
}

/// mpv playing `files` (paused at the start unless told to play), owning
/// org.mpris.MediaPlayer2.mpv on the session bus; stopped with its "quit" command, then by
/// PID.
class MpvProcess {
 public:
  MpvProcess(const std::filesystem::path& socket, const std::vector<std::filesystem::path>& files,
             const std::string& audioOutput = "null", bool paused = true)
      : socket_(socket) {
    std::vector<std::string> arguments = {"mpv",
                                          "--no-config",
                                          "--script=/usr/lib/mpv-mpris/mpris.so",
                                          "--no-video",
                                          "--idle=yes",
                                          "--really-quiet",
                                          "--ao=" + audioOutput,
                                          "--input-ipc-server=" + socket.string(),
                                          std::string("--pause=") + (paused ? "yes" : "no")};
    for (const auto& file : files) {
      arguments.push_back(file.string());
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "mpv", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start mpv");
    }
  }
  ~MpvProcess() { stop(); }
  MpvProcess(const MpvProcess&) = delete;
  MpvProcess& operator=(const MpvProcess&) = delete;

  /// Sends one JSON IPC command line ({"command": [...]}); false when mpv is not there.
  bool command(const std::string& json) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_.string().copy(address.sun_path, sizeof address.sun_path - 1);
    bool sent = false;
    for (int attempt = 0; attempt < 100 && !sent; ++attempt) {
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string line = json + "\n";
        sent = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
    return sent;
  }

  /// Quits mpv (its "quit" command, then SIGKILL after 5 s) and waits for it.
  void stop() {
    if (pid_ == 0) {
      return;
    }
    command(R"({"command": ["quit"]})");
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  /// Ends mpv at once, as a crash does.
  void kill() {
    if (pid_ != 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

 private:
  std::filesystem::path socket_;
  pid_t pid_ = 0;
};

}  // namespace quorvane::testing
