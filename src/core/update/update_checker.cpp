#include "core/update/update_checker.hpp"

#include <utility>

#include "core/update/version_comparison.hpp"
#include "core/update/web_address.hpp"
#include "ports/http_request.hpp"
#include "runtime/weak.hpp"
#include "support/process_environment.hpp"
#include "version.hpp"

namespace quorvane {

std::shared_ptr<UpdateChecker> UpdateChecker::create(Dependencies dependencies) {
  return std::shared_ptr<UpdateChecker>(new UpdateChecker(std::move(dependencies)));
}

UpdateChecker::UpdateChecker(Dependencies dependencies)
    : transport_(std::move(dependencies.transport)),
      toolkit_(std::move(dependencies.toolkit)),
      scheduler_(dependencies.scheduler),
      environment_(std::move(dependencies.environment)),
      builtInBase_(std::move(dependencies.builtInBase)),
      runningVersion_(dependencies.runningVersion.empty() ? kFallbackVersion
                                                          : std::move(dependencies.runningVersion)),
      logger_(std::move(dependencies.systemLog), "UpdateChecker") {}

std::optional<std::string> UpdateChecker::processEnvironment(const std::string& name) {
  return processEnvironmentVariable(name);
}

std::string UpdateChecker::buildVersion() {
  return std::string(kVersion);
}

std::string UpdateChecker::configuredBase(const DefaultsStore* defaults) {
  if (defaults) {
    if (auto stored = defaults->typedValue<std::string>(kBaseDefaultsKey)) {
      return *std::move(stored);
    }
  }
  return kDefaultBase;
}

std::string UpdateChecker::base() const {
  if (environment_) {
    if (auto fromEnvironment = environment_(kBaseVariable)) {
      return *std::move(fromEnvironment);
    }
  }
  return builtInBase_;
}

void UpdateChecker::checkForUpdates(bool showUpToDateAlert) {
  HttpRequest request;
  request.url = base() + kVersionPath;
  if (!isValidWebAddress(request.url)) {
    return;
  }
  // A plain download of public data: no header to leak to whichever host it redirects to.
  request.followRedirects = true;
  logger_.info("Checking for updates...");
  scheduler_.utility().post([weakSelf = weak_from_this(), transport = transport_,
                             request = std::move(request), showUpToDateAlert] {
    // The exchange does not keep the checker alive; its outcome is dropped once it is gone.
    const HttpResponse response = transport ? transport->perform(request)
                                            : HttpResponse{0, {}, "no HTTP transport is installed"};
    if (auto self = weakSelf.lock()) {
      self->handleResponse(response, showUpToDateAlert);
    }
  });
}

void UpdateChecker::handleResponse(const HttpResponse& response, bool showUpToDateAlert) {
  if (!response.transportError.empty()) {
    logger_.error("Update check failed: " + response.transportError);
    return;
  }
  // An exchange that ended with neither a body nor an error says nothing: nothing is done.
  // Whatever the status, a body that decodes is the answer.
  if (response.body.empty()) {
    return;
  }
  VersionInfoParse parsed = parseVersionInfo(response.body);
  if (!parsed.info) {
    logger_.error("Failed to parse version info: " + parsed.error);
    return;
  }
  postWeakly(scheduler_.main(), weak_from_this(),
             [info = *std::move(parsed.info), showUpToDateAlert](UpdateChecker& self) {
               self.handleVersionInfo(info, showUpToDateAlert);
             });
}

void UpdateChecker::handleVersionInfo(const VersionInfo& info, bool showUpToDateAlert) {
  latestVersion_.set(info.version);
  downloadURL_.set(isValidWebAddress(info.downloadURL) ? std::optional(info.downloadURL)
                                                       : std::nullopt);
  forceUpdate_.set(info.forceUpdate);
  const bool available = isNewer(info.version, runningVersion_);
  isUpdateAvailable_.set(available);

  // The alerts open on a later main turn, after the line below is written.
  if (available) {
    postWeakly(scheduler_.main(), weak_from_this(),
               [info](UpdateChecker& self) { self.presentUpdateAlert(info); });
  } else if (showUpToDateAlert) {
    postWeakly(scheduler_.main(), weak_from_this(),
               [](UpdateChecker& self) { self.presentUpToDateAlert(); });
  }
  logger_.info("Current: " + runningVersion_ + ", Latest: " + info.version +
               ", Update available: " + (available ? "true" : "false"));
}

void UpdateChecker::presentUpdateAlert(const VersionInfo& info) {
  if (!toolkit_) {
    return;
  }
  Alert alert;
  if (info.forceUpdate) {
    alert.messageText = "Update Required";
    alert.informativeText = "Quorvane " + info.version + " is required. You are currently using " +
                            runningVersion_ + ". Please update to continue using the app.";
    alert.style = Alert::Style::critical;
    alert.buttons = {"Download Now"};
  } else {
    alert.messageText = "Update Available";
    alert.informativeText = "Quorvane " + info.version + " is available. You are currently using " +
                            runningVersion_ + ".";
    alert.style = Alert::Style::informational;
    alert.buttons = {"Download", "Later"};
  }
  const std::size_t pressed = toolkit_->runModal(alert);
  if (pressed == 0) {
    openDownloadPage();
  } else if (info.forceUpdate) {
    // Closed without the download: the program goes on (a server's reply, or an Escape,
    // must not end what keeps the device at the music's rate), and the next check asks again.
    logger_.info("The required update " + info.version + " was put off");
  }
}

void UpdateChecker::presentUpToDateAlert() {
  if (!toolkit_) {
    return;
  }
  Alert alert;
  alert.messageText = "You're Up to Date";
  alert.informativeText = "Quorvane " + runningVersion_ + " is the latest version.";
  alert.style = Alert::Style::informational;
  alert.buttons = {"OK"};
  toolkit_->runModal(alert);
}

void UpdateChecker::openDownloadPage() {
  // The download page is always the service's own; the reply's address is not opened.
  const std::string url = base() + kDownloadPath;
  if (isValidWebAddress(url)) {
    toolkit_->openUrl(url);
  }
}

}  // namespace quorvane
