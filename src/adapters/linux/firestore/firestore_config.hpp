#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "adapters/linux/firestore/listener_credentials.hpp"
#include "ports/defaults_store.hpp"

namespace quorvane {

/// Where the shared documents live. Without a project id sharing is off. The API key is a
/// credential: nothing that formats or logs a config may print it.
struct FirestoreConfig {
  static constexpr const char* kProjectVariable = "QUORVANE_FIRESTORE_PROJECT";
  static constexpr const char* kApiKeyVariable = "QUORVANE_FIRESTORE_API_KEY";
  static constexpr const char* kEmulatorHostVariable = "FIRESTORE_EMULATOR_HOST";
  static constexpr const char* kProjectIdDefaultsKey = "firestoreProjectId";
  static constexpr const char* kApiKeyDefaultsKey = "firestoreApiKey";

  /// The value of an environment variable, or empty when unset.
  using Environment = std::function<std::optional<std::string>(const char* name)>;

  std::string projectId;
  std::string apiKey;
  /// "host:port" of a local emulator; requests then go there over plain HTTP, without key.
  std::optional<std::string> emulatorHost;
  /// The listener the requests are made as (AnonymousSignIn for a real project,
  /// EmulatorSignIn for the emulator); none: unsigned (reads only, where the rules ask for a
  /// signed-in listener to write).
  std::shared_ptr<ListenerCredentials> credentials = nullptr;

  [[nodiscard]] bool isEnabled() const { return !projectId.empty(); }
  [[nodiscard]] bool usesEmulator() const { return emulatorHost.has_value(); }

  /// Each setting from the environment when it is set there and not empty, else the project
  /// id and key from `defaults` (when given). The emulator comes from the environment only.
  static FirestoreConfig resolve(const Environment& environment, const DefaultsStore* defaults);
  /// `resolve` over the process environment.
  static FirestoreConfig fromEnvironment(const DefaultsStore* defaults = nullptr);
};

}  // namespace quorvane
