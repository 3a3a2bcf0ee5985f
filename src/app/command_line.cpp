#include "app/command_line.hpp"

#include <memory>
#include <ostream>
#include <string>

#include "app/app_settings.hpp"
#include "app/platform_setup.hpp"
#include "app/termination_signals.hpp"
#include "platform/linux/config/json_file_defaults_store.hpp"
#include "runtime/main_run_loop.hpp"
#include "version.hpp"

namespace quorvane {
namespace {

constexpr std::string_view kUsage =
    "Usage: quorvane [OPTION]\n"
    "Keeps the default audio output at the native sample rate and bit depth of the\n"
    "track being played.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Without options Quorvane runs until it receives SIGINT (Ctrl+C) or SIGTERM.\n"
    "Settings are kept in $XDG_CONFIG_HOME/quorvane/defaults.json\n"
    "(~/.config/quorvane/defaults.json when XDG_CONFIG_HOME is not set).\n";

int runApplication(std::ostream& out) {
  auto mainLoop = std::make_shared<MainRunLoop>();
  // Before any other thread exists, so that only the watcher receives the signals.
  TerminationSignals signals([mainLoop](int) { mainLoop->quit(); });
  Platform::install(makeDesktopPlatform(mainLoop));
  const auto& settings = AppSettings::shared();
  out << "Quorvane " << kVersion << " is running (settings in "
      << JsonFileDefaultsStore::defaultDirectory().string() << ", gap "
      << settings->gapDurationMs.value() << " ms). Press Ctrl+C to quit." << std::endl;
  mainLoop->run();
  return kExitSuccess;
}

int usageError(std::ostream& err, const std::string& problem) {
  err << "quorvane: " << problem << "\nTry 'quorvane --help' for more information.\n";
  return kExitUsage;
}

}  // namespace

int runCommandLine(std::span<const std::string_view> arguments, std::ostream& out,
                   std::ostream& err) {
  if (arguments.empty()) {
    return runApplication(out);
  }
  const std::string_view option = arguments.front();
  const bool isHelp = option == "--help" || option == "-h";
  const bool isVersion = option == "--version" || option == "-V";
  if (arguments.size() > 1 && (isHelp || isVersion)) {
    return usageError(err, "unexpected argument '" + std::string(arguments[1]) + "'");
  }
  if (isHelp) {
    out << kUsage;
    return kExitSuccess;
  }
  if (isVersion) {
    out << "quorvane " << kVersion << '\n';
    return kExitSuccess;
  }
  if (option.starts_with('-')) {
    return usageError(err, "unknown option '" + std::string(option) + "'");
  }
  return usageError(err, "unexpected argument '" + std::string(option) + "'");
}

}  // namespace quorvane
