/*
 * Layers an in-memory store over the user's settings file, with a fixed set of keys read through
 * to the file.
 */
#include "app/demo/demo_settings.hpp"

#include <set>
#include <string>
#include <utility>

#include "adapters/linux/config/json_file_defaults_store.hpp"
#include "adapters/sim/read_through_defaults_store.hpp"

namespace quorvane {

std::shared_ptr<DefaultsStore> makeDemoSettings(const std::filesystem::path& userDirectory,
                                                std::shared_ptr<SystemLog> log, Executor& reader) {
  auto user = std::make_shared<JsonFileDefaultsStore>(userDirectory, std::move(log), reader,
                                                      JsonFileDefaultsStore::Access::readOnly);
  // Has to come before the return below, which moves `user` away and leaves it null.
  user->watchForChanges();  // `quorvane defaults write showSongInfo …` shows at once
  // The set holds strings of its own, copied from the views in the constant array.
  return std::make_shared<ReadThroughDefaultsStore>(
      std::move(user),
      std::set<std::string>(kDemoHonouredSettings.begin(), kDemoHonouredSettings.end()));
}

}  // namespace quorvane
