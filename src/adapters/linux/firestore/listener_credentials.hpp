#pragma once

#include <string>

namespace quorvane {

/// Who the shared database's requests are made as: the authorization they carry and the
/// listener's id that paths of the listener's own name (DocumentPath::kListener). Its calls
/// may block on the network: the database's worker makes them.
class ListenerCredentials {
 public:
  ListenerCredentials() = default;
  ListenerCredentials(const ListenerCredentials&) = delete;
  ListenerCredentials& operator=(const ListenerCredentials&) = delete;
  virtual ~ListenerCredentials() = default;

  /// "Bearer TOKEN" for the next request, signing in first where needed; empty while there
  /// is none (signing in failed for now, or for good).
  [[nodiscard]] virtual std::string authorization() = 0;
  /// The signed-in listener's id, once `authorization` gave one; else empty.
  [[nodiscard]] virtual std::string listenerId() = 0;
  /// The service refused `authorization` (HTTP 401): true when a renewed one is to be sent
  /// instead.
  virtual bool renewAfterRefusal(const std::string& authorization) = 0;
  /// Whether signing in was refused for good in this run: nothing more is tried.
  [[nodiscard]] virtual bool gaveUp() = 0;
};

}  // namespace quorvane
