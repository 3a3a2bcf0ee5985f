/*
 * Builds the Firestore settings by asking the environment first and the stored defaults second,
 * with an empty value counting as unset in both. `signIn` is not filled in, so a resolved config
 * makes unsigned requests until someone sets it.
 */
#include "adapters/linux/firestore/firestore_config.hpp"

#include "support/process_environment.hpp"

namespace quorvane {
namespace {

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
  return text && !text->empty() ? std::move(text) : std::nullopt;
}

// Returns an empty string when neither source has a value; for the project id that means
// `isEnabled` is false.
std::string setting(const FirestoreConfig::Environment& environment, const char* variable,
                    const DefaultsStore* defaults, const char* key) {
  if (auto value = nonEmpty(environment(variable))) {
    return std::move(*value);
  }
  if (defaults != nullptr) {
    if (auto value = nonEmpty(defaults->typedValue<std::string>(key))) {
      return std::move(*value);
    }
  }
  return {};
}

}  // namespace

FirestoreConfig FirestoreConfig::resolve(const Environment& environment,
                                         const DefaultsStore* defaults) {
  FirestoreConfig config;
  config.projectId = setting(environment, kProjectVariable, defaults, kProjectIdDefaultsKey);
  config.apiKey = setting(environment, kApiKeyVariable, defaults, kApiKeyDefaultsKey);
  // Stays an optional rather than becoming an empty string, because `usesEmulator` tests only
  // whether a value is present.
  config.emulatorHost = nonEmpty(environment(kEmulatorHostVariable));
  return config;
}

FirestoreConfig FirestoreConfig::fromEnvironment(const DefaultsStore* defaults) {
  return resolve([](const char* name) { return processEnvironmentVariable(name); }, defaults);
}

}  // namespace quorvane
