// The switch history's log, one JSON record a line, as `quorvane history` and the history
// window read it back: its file is the program's own, but a crash, a disk filled mid-write or
// another tool can leave anything in it. The input is one line.
//
// Invariants: a line is a record or none, never a crash; a record read is written out again
// as one line (no line end inside) that reads as the same record, and shown on a terminal
// with no control character left raw.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/history/switch_record_json.hpp"
#include "fuzz_check.hpp"
#include "support/terminal_text.hpp"

namespace {

bool holdsRawControls(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
  }
  return false;
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto record = switchRecordFromJson(line);
  if (!record) {
    return 0;
  }
  const std::string written = switchRecordJson(*record);
  FUZZ_CHECK(written.find('\n') == std::string::npos, written);
  FUZZ_CHECK(switchRecordFromJson(written) == record, written);
  FUZZ_CHECK(!holdsRawControls(terminalSafeJson(written)), written);
  FUZZ_CHECK(!holdsRawControls(terminalSafe(record->trackName())), record->trackName());
  return 0;
}
