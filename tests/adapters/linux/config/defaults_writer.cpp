// Writes to a defaults directory as a separate process would, for the tests of processes
// sharing one settings file:
//   defaults_writer DIRECTORY settings PREFIX COUNT  writes PREFIX-i = i and "last-PREFIX" = i
//                                                    through, one change per rewrite
//   defaults_writer DIRECTORY cache PREFIX COUNT     learns COUNT formats under PREFIX-i, as
//                                                    the running program saves its cache
//   defaults_writer DIRECTORY both PREFIX COUNT      sets "counter-PREFIX" = i and learns
//                                                    PREFIX-i, then stores both and prints i
//                                                    once they are on disk
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/console/stderr_system_log.hpp"
#include "adapters/linux/config/json_file_defaults_store.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "runtime/main_run_loop.hpp"
#include "runtime/real_scheduler.hpp"

namespace {

using namespace quorvane;

void writeSettings(const std::string& directory, const std::string& prefix, int count) {
  JsonFileDefaultsStore store(directory, std::make_shared<StderrSystemLog>());
  for (int i = 0; i < count; ++i) {
    store.setInteger(prefix + "-" + std::to_string(i), i);
    store.setInteger("last-" + prefix, i);
  }
}

void learnFormats(const std::string& directory, const std::string& prefix, int count) {
  auto scheduler = std::make_shared<RealScheduler>(std::make_shared<MainRunLoop>());
  auto store = std::make_shared<JsonFileDefaultsStore>(
      directory, std::make_shared<StderrSystemLog>(), scheduler->utility());
  {
    AudioFormatCache cache(store, *scheduler);
    for (int i = 0; i < count; ++i) {
      cache.storeFormat(prefix + "-" + std::to_string(i), i % 2 == 0 ? 44100 : 96000,
                        i % 2 == 0 ? 16 : 24);
    }
    cache.flush();
  }
  store->flush();
  scheduler->shutDown();
}

/// As the running program does both at once: a setting and a learnt format per step, each
/// step acknowledged on stdout only once the file holds it.
void writeAcknowledged(const std::string& directory, const std::string& prefix, int count) {
  auto scheduler = std::make_shared<RealScheduler>(std::make_shared<MainRunLoop>());
  auto store = std::make_shared<JsonFileDefaultsStore>(
      directory, std::make_shared<StderrSystemLog>(), scheduler->utility());
  {
    AudioFormatCache cache(store, *scheduler);
    for (int i = 0; i < count; ++i) {
      store->setInteger("counter-" + prefix, i);
      cache.storeFormat(prefix + "-" + std::to_string(i), i % 2 == 0 ? 44100 : 96000,
                        i % 2 == 0 ? 16 : 24);
      cache.flush();
      if (store->flush()) {
        std::printf("%d\n", i);
        std::fflush(stdout);
      }
    }
  }
  scheduler->shutDown();
}

}  // namespace

int main(int argc, char** argv) {
  int count = 0;
  const std::string_view countText = argc == 5 ? argv[4] : "";
  if (std::from_chars(countText.data(), countText.data() + countText.size(), count).ec !=
      std::errc()) {
    std::fputs("usage: defaults_writer DIRECTORY settings|cache|both PREFIX COUNT\n", stderr);
    return 2;
  }
  const std::string_view mode = argv[2];
  if (mode == "settings") {
    writeSettings(argv[1], argv[3], count);
  } else if (mode == "both") {
    writeAcknowledged(argv[1], argv[3], count);
  } else {
    learnFormats(argv[1], argv[3], count);
  }
  return 0;
}
