// The update service's reply, read by the checker, and the comparison of versions. The first
// input byte picks which; the rest is the reply, or versions one per line.
//
// Invariants:
// - a decoded reply, written again as JSON, decodes to the same; the checker that gets the
//   reply shows its version, offers only a valid download address, and no reply ends the app
//   (a required update that is put off included);
// - no version is newer than itself, or than itself with ".0" added; of two versions at most
//   one is newer than the other; newer is transitive.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/sim/recording_interface_toolkit.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/update/update_checker.hpp"
#include "core/update/version_comparison.hpp"
#include "core/update/version_info.hpp"
#include "core/update/web_address.hpp"
#include "fuzz_check.hpp"
#include "ports/http_transport.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

constexpr const char* kRunningVersion = "1.4.2";

/// Answers every request with the reply.
class CannedTransport final : public HttpTransport {
 public:
  explicit CannedTransport(std::string body) : body_(std::move(body)) {}
  HttpResponse perform(const HttpRequest& /*request*/) override { return {200, body_, {}}; }

 private:
  std::string body_;
};

std::string jsonOf(const VersionInfo& info) {
  return nlohmann::json{{"version", info.version},         {"build", info.build},
                        {"minimumOS", info.minimumOS},     {"releaseDate", info.releaseDate},
                        {"downloadURL", info.downloadURL}, {"forceUpdate", info.forceUpdate}}
      .dump();
}

void checkReply(std::string_view body) {
  const VersionInfoParse parsed = parseVersionInfo(body);
  FUZZ_CHECK(parsed.info.has_value() == parsed.error.empty(), parsed.error);
  if (parsed.info) {
    const std::string again = jsonOf(*parsed.info);
    FUZZ_CHECK(parseVersionInfo(again).info == parsed.info, again);
  }

  ManualScheduler scheduler;
  auto toolkit = std::make_shared<RecordingInterfaceToolkit>();
  toolkit->answerWith(1);  // "Later", or refusing a required update
  const auto checker = UpdateChecker::create({
      .transport = std::make_shared<CannedTransport>(std::string(body)),
      .toolkit = toolkit,
      .systemLog = std::make_shared<RecordingSystemLog>(),
      .scheduler = scheduler,
      .environment = [](const std::string& /*name*/) { return std::nullopt; },
      .builtInBase = "https://updates.example",
      .runningVersion = kRunningVersion,
  });
  checker->checkForUpdates(true);
  scheduler.runUntilIdle();
  FUZZ_CHECK(scheduler.escapedErrors().empty());
  if (!parsed.info || body.empty()) {
    FUZZ_CHECK(!checker->latestVersion().value().has_value());
    FUZZ_CHECK(toolkit->alerts().empty());
    return;
  }
  const VersionInfo& info = *parsed.info;
  FUZZ_CHECK(checker->latestVersion().value() == info.version);
  if (const auto& url = checker->downloadURL().value()) {
    FUZZ_CHECK(isValidWebAddress(*url) && *url == info.downloadURL, *url);
  }
  FUZZ_CHECK(toolkit->alerts().size() == 1);
  FUZZ_CHECK(toolkit->terminationRequests() == 0, info.version);
}

void checkVersions(std::string_view text) {
  std::vector<std::string_view> versions;
  while (versions.size() < 3) {
    const auto end = text.find('\n');
    versions.push_back(text.substr(0, end));
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  for (const std::string_view version : versions) {
    FUZZ_CHECK(!isNewer(version, version), std::string(version));
    const std::string padded = std::string(version) + ".0";
    FUZZ_CHECK(!isNewer(padded, version) && !isNewer(version, padded), padded);
    for (const std::int64_t number : versionNumbers(version)) {
      FUZZ_CHECK(versionNumber(std::to_string(number)) == number, std::to_string(number));
    }
  }
  for (const std::string_view a : versions) {
    for (const std::string_view b : versions) {
      FUZZ_CHECK(!(isNewer(a, b) && isNewer(b, a)), std::string(a) + " / " + std::string(b));
      for (const std::string_view c : versions) {
        FUZZ_CHECK(!(isNewer(a, b) && isNewer(b, c)) || isNewer(a, c),
                   std::string(a) + " / " + std::string(b) + " / " + std::string(c));
      }
    }
  }
}

}  // namespace
}  // namespace quorvane

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  if (size == 0) {
    return 0;
  }
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    checkReply(rest);
  } else {
    checkVersions(rest);
  }
  return 0;
}
