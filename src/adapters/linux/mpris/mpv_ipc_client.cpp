#include "adapters/linux/mpris/mpv_ipc_client.hpp"

#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/file_descriptor.hpp"

namespace quorvane {
namespace {

/// Whether the process at the other end of `fd` runs as this program's user: the socket's
/// path is a setting, and a socket another user made there is nobody to ask about playlists.
bool peerIsThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

/// A connected socket to a process of this user, closed when it goes.
class Connection {
 public:
  explicit Connection(const std::filesystem::path& path)
      : socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (socket_.get() < 0 || text.size() >= sizeof address.sun_path) {
      return;
    }
    text.copy(address.sun_path, text.size());
    connected_ =
        ::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        peerIsThisUser(socket_.get());
  }

  [[nodiscard]] bool connected() const { return connected_; }
  [[nodiscard]] int fd() const { return socket_.get(); }

 private:
  FileDescriptor socket_;
  bool connected_ = false;
};

/// More than any playlist mpv would send: a peer that never ends its line is cut off.
constexpr std::size_t kLongestReply = std::size_t{16} * 1024 * 1024;

/// Reads lines until the one answering `requestId`; none at the deadline or the end.
std::optional<nlohmann::json> replyTo(int fd, int requestId,
                                      std::chrono::steady_clock::time_point deadline) {
  std::string pending;
  char buffer[4096];
  while (true) {
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      auto reply = MpvIpcClient::replyIn(std::string_view(pending).substr(0, end), requestId);
      pending.erase(0, end + 1);
      if (reply) {
        return reply;
      }  // else an event, or another reply
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    const ssize_t read = ::read(fd, buffer, sizeof buffer);
    if (read <= 0 || pending.size() > kLongestReply) {
      return std::nullopt;  // closed, failed, or no end to the line
    }
    pending.append(buffer, static_cast<std::size_t>(read));
  }
}

}  // namespace

MpvIpcClient::MpvIpcClient(std::filesystem::path socket, std::chrono::milliseconds limit)
    : socket_(std::move(socket)), limit_(limit) {}

std::optional<nlohmann::json> MpvIpcClient::property(const std::string& property) const {
  const Connection connection(socket_);
  if (!connection.connected()) {
    return std::nullopt;
  }
  constexpr int kRequestId = 1;
  const std::string request =
      nlohmann::json{{"command", {"get_property", property}}, {"request_id", kRequestId}}.dump() +
      "\n";
  if (::send(connection.fd(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  const auto reply =
      replyTo(connection.fd(), kRequestId, std::chrono::steady_clock::now() + limit_);
  return reply ? dataOf(*reply) : std::nullopt;
}

std::optional<nlohmann::json> MpvIpcClient::replyIn(std::string_view line, int requestId) {
  auto message = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  // Looked at by type: whatever answers on the socket, a member of another type is no reply
  // (json's value() would throw).
  const auto id = message.is_object() ? message.find("request_id") : message.end();
  if (id != message.end() && id->is_number_integer() && *id == requestId) {
    return message;
  }
  return std::nullopt;
}

std::optional<nlohmann::json> MpvIpcClient::dataOf(const nlohmann::json& reply) {
  const auto error = reply.is_object() ? reply.find("error") : reply.end();
  if (error == reply.end() || *error != "success" || !reply.contains("data")) {
    return std::nullopt;
  }
  return reply.at("data");
}

std::optional<std::filesystem::path> MpvIpcClient::nextFile() const {
  const auto playlist = property("playlist");
  const auto position = property("playlist-pos");
  if (!playlist || !playlist->is_array() || !position || !position->is_number_integer()) {
    return std::nullopt;
  }
  const auto next = position->get<std::int64_t>() + 1;
  if (next <= 0 || next >= static_cast<std::int64_t>(playlist->size())) {
    return std::nullopt;
  }
  const auto& entry = (*playlist)[static_cast<std::size_t>(next)];
  if (!entry.is_object() || !entry.contains("filename") || !entry["filename"].is_string()) {
    return std::nullopt;
  }
  std::filesystem::path file = entry["filename"].get<std::string>();
  if (file.string().find("://") != std::string::npos) {
    return std::nullopt;  // a stream or a url: not a local file
  }
  if (file.is_relative()) {  // as given to mpv: against mpv's own working directory
    const auto directory = property("working-directory");
    if (!directory || !directory->is_string()) {
      return std::nullopt;
    }
    file = std::filesystem::path(directory->get<std::string>()) / file;
  }
  return file.lexically_normal();
}

}  // namespace quorvane
