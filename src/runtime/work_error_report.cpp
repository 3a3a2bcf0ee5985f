/*
 * Turns an exception pointer into one stderr line, rethrowing it to reach its message.
 */
#include "runtime/work_error_report.hpp"

#include <cstdio>
#include <string>
#include <utility>

namespace quorvane {

void reportEscapedWorkError(std::string_view where, std::exception_ptr error) noexcept {
  std::string what = "unknown error";
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  // The precision bounds the read, since a string_view need not end in a null.
  std::fprintf(stderr, "quorvane: uncaught error in %.*s: %s\n", static_cast<int>(where.size()),
               where.data(), what.c_str());
}

}  // namespace quorvane
