#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace quorvane::testing {

/// An HTTP/1.1 server on 127.0.0.1 at a port the system picks, for tests that exercise a real
/// HTTP client. It answers one request per connection (then closes it) from the replies the
/// test set per path, 404 with no body for any other path, and keeps the request targets it
/// was sent. One thread accepts and answers in turn; the destructor stops and joins it.
class LocalHttpServer {
 public:
  LocalHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
      fail("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, SOMAXCONN) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fail("bind");
    }
    port_ = ntohs(address.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      fail("pipe");
    }
    thread_ = std::thread([this] { run(); });
  }

  ~LocalHttpServer() {
    releaseReplies();
    const char stop = 0;
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    closeAll();
  }

  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  /// "http://127.0.0.1:<port>", without a trailing slash.
  [[nodiscard]] std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

  /// Answers requests for `path` (the target without its query) with `status` and `body`.
  void serve(const std::string& path, long status, std::string body) {
    std::lock_guard lock(mutex_);
    replies_[path] = Reply{status, std::move(body)};
  }

  /// Holds every reply from now on until `releaseReplies()`: a server that keeps its
  /// client waiting.
  void holdReplies() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void releaseReplies() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  /// Waits until `count` requests have come in, for `limit` at most; false when they did not.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return targets_.size() >= count; });
  }

  /// The request targets received, in order, as sent ("/api/version", "/a?b=c").
  [[nodiscard]] std::vector<std::string> requestTargets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  struct Reply {
    long status = 404;
    std::string body;
  };

  static constexpr std::size_t kMaximumRequestHead = std::size_t{64} * 1024;

  [[noreturn]] void fail(const char* step) {
    const std::string reason = std::string(step) + ": " + std::strerror(errno);
    closeAll();
    throw std::runtime_error("local HTTP server: " + reason);
  }

  void closeAll() {
    for (int* descriptor : {&listener_, &wake_[0], &wake_[1]}) {
      if (*descriptor >= 0) {
        ::close(*descriptor);
        *descriptor = -1;
      }
    }
  }

  void run() {
    for (;;) {
      pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      if (watched[1].revents != 0) {
        return;
      }
      if ((watched[0].revents & POLLIN) != 0) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          answer(client);
          ::close(client);
        }
      }
    }
  }

  void answer(int client) {
    // A client that stops sending mid-request must not hold the server up for long.
    timeval timeout{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaximumRequestHead) {
      const ssize_t received = ::recv(client, buffer, sizeof buffer, 0);
      if (received < 0 && errno == EINTR) {
        continue;
      }
      if (received <= 0) {
        return;
      }
      head.append(buffer, static_cast<std::size_t>(received));
    }
    // The request line: METHOD SP TARGET SP VERSION.
    const std::size_t targetStart = head.find(' ');
    const std::size_t targetEnd =
        targetStart == std::string::npos ? std::string::npos : head.find(' ', targetStart + 1);
    if (targetEnd == std::string::npos) {
      return;
    }
    const std::string target = head.substr(targetStart + 1, targetEnd - targetStart - 1);
    Reply reply;
    {
      std::unique_lock lock(mutex_);
      targets_.push_back(target);
      changed_.notify_all();
      changed_.wait(lock, [this] { return !holding_; });
      if (auto found = replies_.find(target.substr(0, target.find('?'))); found != replies_.end()) {
        reply = found->second;
      }
    }
    sendAll(client, "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                        "\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                        reply.body);
  }

  static std::string reason(long status) {
    switch (status) {
      case 200:
        return "OK";
      case 404:
        return "Not Found";
      case 500:
        return "Internal Server Error";
      default:
        return "Status";
    }
  }

  static void sendAll(int client, std::string_view data) {
    while (!data.empty()) {
      const ssize_t sent = ::send(client, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) {
        continue;
      }
      if (sent <= 0) {
        return;
      }
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  unsigned short port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> targets_;
};

}  // namespace quorvane::testing
