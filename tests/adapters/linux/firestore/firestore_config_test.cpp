/*
 * Checks how settings are resolved from an environment lookup and a store of defaults. Each
 * setting is decided on its own, so one configuration can mix both sources. The environment is
 * passed in as a function, which lets the tests run without touching the variables of the process.
 */
#include "adapters/linux/firestore/firestore_config.hpp"

#include <map>

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_defaults_store.hpp"

namespace quorvane {
namespace {

using Variables = std::map<std::string, std::string>;

// Captures the map by value, because the returned function outlives temporaries such as the one
// passed in the last test. An absent name gives std::nullopt, while a variable set to "" gives an
// empty string, and resolve has to cope with both.
FirestoreConfig::Environment environment(const Variables& variables) {
  return [variables](const char* name) -> std::optional<std::string> {
    if (auto found = variables.find(name); found != variables.end()) {
      return found->second;
    }
    return std::nullopt;
  };
}

TEST(FirestoreConfigTest, TheEnvironmentWinsOverTheDefaultsSettingBySetting) {
  struct Case {
    Variables variables;
    std::map<std::string, DefaultsValue> defaults;
    FirestoreConfig expected;
  };
  // In the fourth row only the project is in the environment, so the result pairs env-project with
  // stored-key.
  const Case cases[] = {
      {{}, {}, {"", "", std::nullopt}},
      {{{"QUORVANE_FIRESTORE_PROJECT", "env-project"}, {"QUORVANE_FIRESTORE_API_KEY", "env-key"}},
       {},
       {"env-project", "env-key", std::nullopt}},
      {{},
       {{"firestoreProjectId", std::string("stored-project")},
        {"firestoreApiKey", std::string("stored-key")}},
       {"stored-project", "stored-key", std::nullopt}},
      {{{"QUORVANE_FIRESTORE_PROJECT", "env-project"}},
       {{"firestoreProjectId", std::string("stored-project")},
        {"firestoreApiKey", std::string("stored-key")}},
       {"env-project", "stored-key", std::nullopt}},
      // An empty variable counts as unset.
      {{{"QUORVANE_FIRESTORE_PROJECT", ""}, {"FIRESTORE_EMULATOR_HOST", ""}},
       {{"firestoreProjectId", std::string("stored-project")}},
       {"stored-project", "", std::nullopt}},
      // A stored value of another type is not a project id.
      {{}, {{"firestoreProjectId", std::int64_t{7}}}, {"", "", std::nullopt}},
      {{{"QUORVANE_FIRESTORE_PROJECT", "p"}, {"FIRESTORE_EMULATOR_HOST", "127.0.0.1:8089"}},
       {},
       {"p", "", "127.0.0.1:8089"}},
  };
  for (const auto& [variables, stored, expected] : cases) {
    const InMemoryDefaultsStore defaults(stored);
    const FirestoreConfig config = FirestoreConfig::resolve(environment(variables), &defaults);
    EXPECT_EQ(config.projectId, expected.projectId);
    EXPECT_EQ(config.apiKey, expected.apiKey);
    EXPECT_EQ(config.emulatorHost, expected.emulatorHost);
    // Being enabled depends on the project id alone: the last row has no key and still counts as
    // enabled.
    EXPECT_EQ(config.isEnabled(), !expected.projectId.empty());
  }
}

// The store is optional: with a null pointer, resolution rests on the environment, and settings
// missing there stay unset.
TEST(FirestoreConfigTest, WorksWithoutADefaultsStore) {
  const FirestoreConfig config =
      FirestoreConfig::resolve(environment({{"QUORVANE_FIRESTORE_PROJECT", "p"}}), nullptr);
  EXPECT_EQ(config.projectId, "p");
  EXPECT_TRUE(config.isEnabled());
  EXPECT_FALSE(config.usesEmulator());
}

}  // namespace
}  // namespace quorvane
