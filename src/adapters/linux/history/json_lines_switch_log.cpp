#include "adapters/linux/history/json_lines_switch_log.hpp"

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/file_descriptor.hpp"
#include "support/system_calls.hpp"
#include "support/user_directories.hpp"

namespace quorvane {
namespace {

/// A file larger than this is no log of ours: it is not read.
constexpr std::uintmax_t kMaxReadSize = 64ULL * 1024 * 1024;

/// True when the file's last byte ends a line (or it is empty): a write cut short leaves
/// a line open, and the next record must not join it. `descriptor` must be readable.
bool endsWithNewline(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || status.st_size == 0) {
    return true;
  }
  char last = '\n';
  return ::pread(descriptor, &last, 1, status.st_size - 1) != 1 || last == '\n';
}

}  // namespace

JsonLinesSwitchLog::JsonLinesSwitchLog(std::filesystem::path directory,
                                       std::shared_ptr<SystemLog> systemLog,
                                       std::uintmax_t rotationSize)
    : directory_(std::move(directory)),
      logger_(std::move(systemLog), "history"),
      rotationSize_(rotationSize) {}

std::filesystem::path JsonLinesSwitchLog::defaultDirectory() {
  return UserDirectories().stateHome() / "quorvane";
}

bool JsonLinesSwitchLog::append(const std::string& line) {
  if (line.find('\n') != std::string::npos) {
    logger_.error("A switch record of more than one line was not written to " + path().string());
    return false;
  }
  const std::string ended = line + '\n';
  std::lock_guard lock(appendMutex_);
  std::error_code error;
  std::filesystem::create_directories(directory_, error);
  rotateIfFull(ended.size());
  const FileDescriptor file(
      ::open(path().c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR));
  // One write of the whole line: a reader sees it whole or not at all.
  const bool written = file.get() >= 0 &&
                       (endsWithNewline(file.get()) || writeAll(file.get(), "\n")) &&
                       writeAll(file.get(), ended);
  if (!written) {
    logger_.error(errnoText("The switch history could not be written to " + path().string()));
  }
  return written;
}

void JsonLinesSwitchLog::rotateIfFull(std::uintmax_t adding) const {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path(), error);
  if (error || size + adding <= rotationSize_) {
    return;
  }
  std::filesystem::rename(path(), olderPath(), error);
}

SwitchLog::Reading JsonLinesSwitchLog::read() const {
  Reading reading;
  readFile(olderPath(), reading);
  readFile(path(), reading);
  return reading;
}

void JsonLinesSwitchLog::readFile(const std::filesystem::path& file, Reading& reading) const {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) {
    if (error != std::errc::no_such_file_or_directory) {
      reading.problem = file.string() + ": " + error.message();
    }
    return;
  }
  if (size > kMaxReadSize) {
    reading.problem = file.string() + " is larger than 64 MiB: not read";
    return;
  }
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    reading.problem = file.string() + " cannot be opened";
    return;
  }
  std::string line;
  while (std::getline(stream, line)) {
    if (line.empty()) {
      continue;
    }
    reading.lines.push_back(line);
  }
}

}  // namespace quorvane
