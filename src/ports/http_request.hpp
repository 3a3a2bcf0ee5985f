#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvane {

/// One HTTP request as a plain value: the method ("GET", "POST", "PATCH", ...), the full URL,
/// the header lines as name/value pairs and the body (sent when not empty, or always for
/// methods that carry one).
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// Off by default: a redirect to another host would carry every header along, credentials
  /// included. A plain download (an update check) may turn it on.
  bool followRedirects = false;
};

}  // namespace quorvane
