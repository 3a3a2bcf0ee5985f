/*
 * Runs one blocking HTTP exchange on a libcurl handle and reports either a status with a body or a
 * transport error. A call takes an idle handle or creates one, points its options at buffers of
 * its own, runs the transfer and gives the handle back, so that later calls can reuse its
 * connections. The idle handles are shared under a mutex, but a handle in use belongs to one call,
 * so transfers on several threads run side by side.
 */
#include "adapters/linux/http/curl_http_client.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include <curl/curl.h>

#include "version.hpp"

namespace quorvane {
namespace {

// Idle handles beyond this are closed: a handful covers the threads that share a client.
constexpr std::size_t kMaximumIdleHandles = 4;
constexpr long kMaximumRedirects = 5;

/// libcurl's global state must be set up once, before any handle, and not concurrently;
/// a function-local static gives exactly that. It is never torn down because handles may
/// still be closing on other threads while the process exits.
bool curlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

HeaderList headerList(const HttpRequest& request) {
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    // A failed append returns null and leaves the old list intact, so the pointer is replaced only
    // on success; otherwise the lines already built would leak.
    if (curl_slist* longer = curl_slist_append(list, line.c_str())) {
      list = longer;
    }
  };
  for (const auto& [name, value] : request.headers) {
    std::string line = name;
    line += ": ";
    line += value;
    append(line);
  }
  // A request body is sent at once rather than after a "100 Continue" round trip.
  append("Expect:");
  return HeaderList(list);
}

// The flag lets perform tell its own size limit from a network failure, as libcurl reports the
// former just as a write error.
struct BodySink {
  std::string body;
  bool tooLarge = false;
};

std::size_t appendToBody(char* data, std::size_t size, std::size_t count, void* sink) {
  auto& target = *static_cast<BodySink*>(sink);
  const std::size_t bytes = size * count;
  // libcurl delivers a body in pieces, so the limit is tested against the running total, before
  // anything is appended.
  if (target.body.size() + bytes > CurlHttpClient::kMaximumBodySize) {
    target.tooLarge = true;
    return 0;  // makes libcurl end the transfer
  }
  target.body.append(data, bytes);
  return bytes;
}

void setMethodAndBody(CURL* curl, const HttpRequest& request) {
  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (request.method == "HEAD") {
    // As a mere custom method name, HEAD would leave libcurl waiting for a body that the server
    // does not send.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    return;
  }
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    // The explicit size lets a body contain NUL bytes and lets an empty POST, PUT or PATCH
    // announce a length of 0. libcurl does not copy the data, so the request must outlive the
    // transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  }
  // This changes only the name in the request line: a PATCH travels as a renamed POST, a DELETE
  // without a body as a renamed GET. A custom name also persists across redirects, so POST is left
  // to libcurl's own handling.
  if (request.method != "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

}  // namespace

void CurlHttpClient::HandleDeleter::operator()(void* handle) const {
  curl_easy_cleanup(handle);
}

CurlHttpClient::CurlHttpClient(Timeouts timeouts) : timeouts_(timeouts) {
  // The result can be ignored here: takeHandle asks again and yields a null handle on failure.
  curlReady();
}

CurlHttpClient::~CurlHttpClient() = default;

const char* CurlHttpClient::redirectSchemesFrom(std::string_view url) {
  constexpr std::string_view kSecure = "https:";
  const bool secure = url.size() >= kSecure.size() &&
                      std::equal(kSecure.begin(), kSecure.end(), url.begin(), [](char a, char b) {
                        return a == std::tolower(static_cast<unsigned char>(b));
                      });
  return secure ? "https" : "http,https";
}

HttpResponse CurlHttpClient::perform(const HttpRequest& request) {
  HttpResponse response;
  Handle handle = takeHandle();
  if (!handle) {
    response.transportError = "libcurl could not be initialised";
    return response;
  }
  CURL* curl = handle.get();
  const HeaderList headers = headerList(request);
  static const std::string userAgent = "Quorvane/" + std::string(kVersion);
  char errorText[CURL_ERROR_SIZE] = {};
  BodySink sink;

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, redirectSchemesFrom(request.url));
  // Time-outs must not use SIGALRM: the process has other threads and its own handlers.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // curl_easy_setopt is variadic and reads a long here, so the casts are required.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count()));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaximumRedirects);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  // libcurl keeps only pointers to this list, errorText and sink, so they must stay alive until
  // the transfer ends; it copies the URL and the user agent.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  setMethodAndBody(curl, request);

  const CURLcode result = curl_easy_perform(curl);
  // An HTTP error status is a success at this level: a 404 keeps its status and body and sets no
  // transport error. On a real failure the partial body is dropped.
  if (result == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(sink.body);
  } else if (sink.tooLarge) {
    response.transportError = "response body larger than " +
                              std::to_string(kMaximumBodySize / (std::size_t{1024} * 1024)) +
                              " MiB";
  } else {
    response.transportError = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
  }
  giveBack(std::move(handle));
  return response;
}

CurlHttpClient::Handle CurlHttpClient::takeHandle() {
  {
    std::lock_guard lock(mutex_);
    if (!idleHandles_.empty()) {
      // The handle returned last is taken first, as its connections are the likeliest to be still
      // open.
      Handle handle = std::move(idleHandles_.back());
      idleHandles_.pop_back();
      return handle;
    }
  }
  return Handle(curlReady() ? curl_easy_init() : nullptr);
}

void CurlHttpClient::giveBack(Handle handle) {
  // Forgets every option (they point at this call's buffers) but keeps the connections.
  curl_easy_reset(handle.get());
  std::lock_guard lock(mutex_);
  // With the pool full, the handle is closed when the parameter is destroyed, which happens after
  // the lock is released.
  if (idleHandles_.size() < kMaximumIdleHandles) {
    idleHandles_.push_back(std::move(handle));
  }
}

}  // namespace quorvane
