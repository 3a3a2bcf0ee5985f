#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/linux/firestore/listener_credentials.hpp"

namespace quorvane {

/// A listener of the Firestore emulator, which takes an unsigned token of the shape a real
/// sign-in gives and checks no signature: its id made up once and kept between runs in its
/// session file (SignInSession), so that each home is a listener of its own, as with a real
/// project. Thread-safe.
class EmulatorSignIn final : public ListenerCredentials {
 public:
  /// The listener kept in `sessionFile`, or a new one kept there.
  EmulatorSignIn(std::string projectId, std::filesystem::path sessionFile);
  /// The listener `listenerId`, kept nowhere (tests).
  static std::shared_ptr<EmulatorSignIn> fixed(std::string projectId, std::string listenerId);

  [[nodiscard]] std::string authorization() override;
  [[nodiscard]] std::string listenerId() override;
  bool renewAfterRefusal(const std::string& authorization) override;
  [[nodiscard]] bool gaveUp() override { return false; }

  /// The emulator's token for `listenerId` of `projectId`, valid from long ago to far ahead.
  static std::string idToken(std::string_view projectId, std::string_view listenerId);

 private:
  void ensureListener();

  std::string projectId_;
  std::optional<std::filesystem::path> sessionFile_;
  std::mutex mutex_;
  std::string listenerId_;
};

}  // namespace quorvane
