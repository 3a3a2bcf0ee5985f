#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/update/version_info.hpp"
#include "ports/defaults_store.hpp"
#include "ports/http_transport.hpp"
#include "ports/interface_toolkit.hpp"
#include "ports/logger.hpp"
#include "ports/system_log.hpp"
#include "runtime/observable_property.hpp"
#include "runtime/scheduler.hpp"

namespace quorvane {

/// Asks the update service for the latest release and tells the user about it. A check
/// fetches "<base>/api/version" on the utility queue, then on the main executor records the
/// reply in the properties and, on a later main turn, shows an alert: the update (required
/// or optional), or, when asked for, that the running version is the latest. The base is
/// QUORVANE_API_URL when the environment has it (even empty), else the built-in base.
/// Checks are independent of each other; any thread may start one.
class UpdateChecker : public std::enable_shared_from_this<UpdateChecker> {
 public:
  static constexpr const char* kBaseVariable = "QUORVANE_API_URL";
  static constexpr const char* kBaseDefaultsKey = "updateServiceBaseURL";
  static constexpr const char* kDefaultBase = "https://updates.quorvane.app";
  /// The running version when the build names none.
  static constexpr const char* kFallbackVersion = "1.0.0";
  static constexpr const char* kVersionPath = "/api/version";
  static constexpr const char* kDownloadPath = "/download";

  /// The value of an environment variable, or empty when it is not set.
  using Environment = std::function<std::optional<std::string>(const std::string& name)>;

  struct Dependencies {
    /// May be empty: every check then fails as a transport error.
    std::shared_ptr<HttpTransport> transport;
    /// May be empty: no alert is then shown.
    std::shared_ptr<InterfaceToolkit> toolkit;
    std::shared_ptr<SystemLog> systemLog;
    Scheduler& scheduler;
    Environment environment = processEnvironment;
    /// The base without QUORVANE_API_URL, used as given.
    std::string builtInBase = kDefaultBase;
    /// kFallbackVersion stands in when this is empty.
    std::string runningVersion = buildVersion();
  };

  /// The process-wide instance, created on first use by the composition root over the installed
  /// platform: its scheduler, system log, interface toolkit and HTTP transport, and the built-in
  /// base its defaults give.
  static std::shared_ptr<UpdateChecker> shared();
  static std::shared_ptr<UpdateChecker> create(Dependencies dependencies);
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;
  ~UpdateChecker() = default;

  /// The value of the variable in this process's environment.
  static std::optional<std::string> processEnvironment(const std::string& name);
  /// The version this program was built as; may be empty.
  static std::string buildVersion();
  /// The built-in base as a setting: the text under kBaseDefaultsKey when `defaults` has
  /// text there (even empty), else kDefaultBase.
  static std::string configuredBase(const DefaultsStore* defaults);

  /// Starts one check and returns at once. `showUpToDateAlert` asks for an alert also when
  /// the running version is the latest (a check the user started). Nothing happens, not even
  /// a log line, when the base gives no valid address.
  void checkForUpdates(bool showUpToDateAlert);

  /// The base in effect now: the environment's, else the built-in one.
  [[nodiscard]] std::string base() const;
  [[nodiscard]] const std::string& runningVersion() const { return runningVersion_; }

  /// The version of the last reply; empty before one arrives.
  [[nodiscard]] const ObservableProperty<std::optional<std::string>>& latestVersion() const {
    return latestVersion_;
  }
  /// The last reply's download address when it is a valid one, else empty.
  [[nodiscard]] const ObservableProperty<std::optional<std::string>>& downloadURL() const {
    return downloadURL_;
  }
  /// Whether the last reply named a version newer than the running one.
  [[nodiscard]] const ObservableProperty<bool>& isUpdateAvailable() const {
    return isUpdateAvailable_;
  }
  /// Whether the last reply required the update.
  [[nodiscard]] const ObservableProperty<bool>& forceUpdate() const { return forceUpdate_; }

 private:
  explicit UpdateChecker(Dependencies dependencies);

  /// On the utility queue, with the exchange's outcome.
  void handleResponse(const HttpResponse& response, bool showUpToDateAlert);
  /// On the main executor, with a decoded reply.
  void handleVersionInfo(const VersionInfo& info, bool showUpToDateAlert);
  void presentUpdateAlert(const VersionInfo& info);
  void presentUpToDateAlert();
  void openDownloadPage();

  ObservableProperty<std::optional<std::string>> latestVersion_;
  ObservableProperty<std::optional<std::string>> downloadURL_;
  ObservableProperty<bool> isUpdateAvailable_{false};
  ObservableProperty<bool> forceUpdate_{false};

  std::shared_ptr<HttpTransport> transport_;
  std::shared_ptr<InterfaceToolkit> toolkit_;
  Scheduler& scheduler_;
  Environment environment_;
  std::string builtInBase_;
  std::string runningVersion_;
  Logger logger_;
};

}  // namespace quorvane
