// What the shared database sends: a document's fields in the REST API's JSON (and the track
// format read from them), RFC 3339 timestamps, and whole responses to the client's requests.
// The first input byte picks which; the rest is the input.
//
// Invariants:
// - the fields that decode to values the system uses encode, as text, to fields that decode
//   to the same values (nan as nan, -0.0 as -0.0); a track format read from fields is
//   plausible, and its own document reads back as the same format;
// - a tally read from fields, moved by one vote, publishes its first-ranked format with its
//   votes, ranks every counted format once (most votes first, a higher format among equals)
//   and reads back as the same tally;
// - a parsed timestamp, formatted, parses to the same instant;
// - a response gives a document, no document, or an error, never an exception, and no error
//   holds the API key.

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "adapters/linux/firestore/firestore_client.hpp"
#include "adapters/linux/firestore/firestore_value_codec.hpp"
#include "adapters/linux/firestore/rfc3339.hpp"
#include "core/formats/decimal_text.hpp"
#include "core/formats/plausible_format.hpp"
#include "core/formats/track_format.hpp"
#include "core/formats/vote_tally.hpp"
#include "fuzz_check.hpp"
#include "ports/http_transport.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

constexpr const char* kApiKey = "AIzaSyFuzzKey-0123456789abcdefghijklm";
/// The moment a document without a date is read at.
constexpr DocumentTimestamp kNow{std::chrono::seconds{1767225600}};

std::string describe(const DocumentValue& value) {
  try {
    return firestore_json::encodeValue(value).dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const std::invalid_argument&) {
    return "unsupported " + std::get<UnsupportedValue>(value).type;
  }
}

/// Equal values of the same type; doubles compare by value and sign, and nan equals nan.
bool sameValue(const DocumentValue& a, const DocumentValue& b) {
  const auto* x = std::get_if<double>(&a);
  const auto* y = std::get_if<double>(&b);
  if (x != nullptr && y != nullptr) {
    if (std::isnan(*x) || std::isnan(*y)) {
      return std::isnan(*x) && std::isnan(*y);
    }
    return *x == *y && std::signbit(*x) == std::signbit(*y);
  }
  return a == b;
}

/// Fields as the client sends them and reads them back: encoded, as text, parsed, decoded.
DocumentFields throughText(const DocumentFields& fields) {
  const std::string text =
      firestore_json::encodeFields(fields).dump(-1, ' ', false, json::error_handler_t::replace);
  const json parsed = json::parse(text, nullptr, false);
  FUZZ_CHECK(!parsed.is_discarded(), text);
  return firestore_json::decodeFields(parsed);
}

void checkTally(const DocumentFields& fields) {
  const auto tally = VoteTally::of(fields).moved(std::nullopt, "096000-24");
  if (!tally) {
    return;
  }
  const auto ranking = tally->ranking();
  FUZZ_CHECK(!ranking.empty() && ranking.size() <= VoteTally::kMostFormats);
  for (std::size_t i = 0; i + 1 < ranking.size(); ++i) {
    const auto votes = tally->votesFor(ranking[i]);
    const auto next = tally->votesFor(ranking[i + 1]);
    FUZZ_CHECK(votes > next || (votes == next && ranking[i] > ranking[i + 1]), ranking[i]);
  }
  DocumentFields written = tally->toFields();
  written.erase("updatedAt");
  const auto published = TrackFormat::fromFields(written, kNow);
  FUZZ_CHECK(published &&
             VoteTally::codeOf(published->sampleRate, published->bitDepth) == ranking.front());
  FUZZ_CHECK(published->reportCount == tally->votesFor(ranking.front()));
  FUZZ_CHECK(VoteTally::of(throughText(written)).ranking() == ranking);
}

void checkFields(std::string_view text) {
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) {
    return;
  }
  const DocumentFields fields = firestore_json::decodeFields(document);
  DocumentFields usable;
  for (const auto& [name, value] : fields) {
    if (!std::holds_alternative<UnsupportedValue>(value)) {
      usable.emplace(name, value);
    }
  }
  const DocumentFields again = throughText(usable);
  FUZZ_CHECK(again.size() == usable.size());
  for (const auto& [name, value] : usable) {
    const auto found = again.find(name);
    FUZZ_CHECK(found != again.end() && sameValue(found->second, value),
               name + ": " + describe(value));
  }

  checkTally(fields);
  const auto format = TrackFormat::fromFields(fields, kNow);
  if (!format) {
    return;
  }
  FUZZ_CHECK(isPlausibleFormat(format->sampleRate, format->bitDepth),
             formatText(format->bitDepth, format->sampleRate));
  const auto stored = TrackFormat::fromFields(throughText(format->toFields()), kNow);
  FUZZ_CHECK(stored && stored->sampleRate == format->sampleRate &&
                 stored->bitDepth == format->bitDepth && stored->updatedAt == format->updatedAt &&
                 stored->reportCount == format->reportCount,
             formatText(format->bitDepth, format->sampleRate));
}

void checkTimestamp(std::string_view text) {
  const auto instant = rfc3339::parse(text);
  if (!instant) {
    return;
  }
  const std::string formatted = rfc3339::format(*instant);
  FUZZ_CHECK(rfc3339::parse(formatted) == instant, formatted);
}

/// Answers every request with the input.
class CannedTransport final : public HttpTransport {
 public:
  explicit CannedTransport(HttpResponse response) : response_(std::move(response)) {}
  HttpResponse perform(const HttpRequest& /*request*/) override { return response_; }

 private:
  HttpResponse response_;
};

void checkNoKey(const std::optional<DatabaseError>& error) {
  if (error) {
    FUZZ_CHECK(error->message.find(kApiKey) == std::string::npos, error->message);
    FUZZ_CHECK(!error->code.empty(), error->message);
  }
}

void checkRead(const DocumentRead& read) {
  FUZZ_CHECK(!(read.fields && read.error));
  checkNoKey(read.error);
}

void checkResponses(std::uint8_t selector, std::string_view body) {
  static constexpr long kStatuses[] = {200, 404, 409, 400, 500, 0};
  const long status = kStatuses[selector % std::size(kStatuses)];
  HttpResponse response{status, std::string(body), {}};
  if (status == 0) {
    response.transportError = std::string(body);
  }
  FirestoreConfig config;
  config.projectId = "fuzz-project";
  config.apiKey = kApiKey;
  const FirestoreClient client(config, std::make_shared<CannedTransport>(response));

  checkRead(client.getDocument("trackFormats", "123"));
  const auto began = client.beginTransaction();
  FUZZ_CHECK(began.transaction.empty() == began.error.has_value());
  checkNoKey(began.error);
  const DocumentPath track{{{"trackFormats", "123"}}};
  const DocumentPath vote{{{"trackFormats", "123"}, {"votes", "listener"}}};
  const auto reads = client.getDocumentsInTransaction({track, vote}, "dHJhbnNhY3Rpb24=");
  FUZZ_CHECK(reads.error ? reads.documents.empty() : reads.documents.size() == 2);
  checkNoKey(reads.error);
  for (const auto& read : reads.documents) {
    checkRead(read);
  }
  checkNoKey(client.commit({{track, TrackFormat{}.toFields()}, {vote, {{"at", RequestTime{}}}}},
                           "dHJhbnNhY3Rpb24="));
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
  switch (data[0] % 3) {
    case 0:
      checkFields(rest);
      break;
    case 1:
      checkTimestamp(rest);
      break;
    default:
      checkResponses(static_cast<std::uint8_t>(data[0] / 3), rest);
      break;
  }
  return 0;
}
