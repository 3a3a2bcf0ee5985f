#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quorvane {

/// A setting this program wrote: what it held before the first write, and what was written
/// last. At the end it is put back only where it still holds what was written.
template <typename Value>
struct WrittenSetting {
  Value before{};
  /// None in a record of an earlier version, which kept only `before`.
  std::optional<Value> written;

  bool operator==(const WrittenSetting&) const = default;
};

/// What this program changed on the audio graph and must put back, kept in a small file
/// beside the session's instance lock (a runtime directory, gone with the session as the
/// graph's own changes are): written before each change, so that a run that did not end
/// cleanly (a crash, SIGKILL) is put right at the next start, or by `quorvane set auto`.
class ForcedDeviceRecord {
 public:
  struct Contents {
    /// The clock's forced rate ("clock.force-rate"; 0 where it was not forced).
    std::optional<WrittenSetting<std::uint32_t>> clockRate;
    /// Each changed sink's "audio.format" setting, by the sink's name.
    std::map<std::string, WrittenSetting<std::string>> sinkFormats;

    /// Takes the writes of `later`: a setting recorded here keeps what it held before, and
    /// takes the value written last; a new one is recorded as `later` has it.
    void add(const Contents& later);
    [[nodiscard]] bool empty() const { return !clockRate && sinkFormats.empty(); }
    bool operator==(const Contents&) const = default;
  };

  explicit ForcedDeviceRecord(std::filesystem::path file);

  /// What the file holds: empty where there is none; none where it is there but damaged
  /// (not a record, or values of another shape than a rate and a format's name).
  [[nodiscard]] std::optional<Contents> read() const;
  /// Replaces the file at once (a new file renamed over it); false where it cannot.
  bool write(const Contents& contents) const;
  [[nodiscard]] bool exists() const;
  void remove() const;

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace quorvane
