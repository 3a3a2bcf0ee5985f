#pragma once

#include <string_view>

namespace quorvane {

/// Where the bracketed diagnostic lines ("[Cache] ...") go: one line per event.
class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  virtual ~Console() = default;

  virtual void line(std::string_view text) = 0;
};

}  // namespace quorvane
