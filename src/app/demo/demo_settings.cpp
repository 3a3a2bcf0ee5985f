#include "app/demo/demo_settings.hpp"

#include <map>
#include <string>
#include <utility>

#include "platform/linux/config/json_file_defaults_store.hpp"
#include "platform/sim/in_memory_defaults_store.hpp"

namespace quorvane {

std::shared_ptr<DefaultsStore> makeDemoSettings(const std::filesystem::path& userDirectory,
                                                std::shared_ptr<SystemLog> log) {
  const JsonFileDefaultsStore user(userDirectory, std::move(log),
                                   JsonFileDefaultsStore::Access::readOnly);
  std::map<std::string, DefaultsValue> choices;
  for (const std::string_view key : kDemoHonouredSettings) {
    // Taken as stored, whatever the type: the settings judge a value as they read it.
    if (auto stored = user.value(std::string(key))) {
      choices.emplace(key, *std::move(stored));
    }
  }
  return std::make_shared<InMemoryDefaultsStore>(std::move(choices));
}

}  // namespace quorvane
