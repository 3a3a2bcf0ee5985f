#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace quorvane {

/// What this program changed on the audio graph and must put back, kept in a small file
/// beside the session's instance lock (a runtime directory, gone with the session as the
/// graph's own changes are): written before each new change, so that a run that did not end
/// cleanly (a crash, SIGKILL) is put right at the next start, or by `quorvane set auto`.
class ForcedDeviceRecord {
 public:
  struct Contents {
    /// The clock's rate was forced.
    bool clockForced = false;
    /// Each changed sink's "audio.format" setting as it was before the first change, by
    /// the sink's name.
    std::map<std::string, std::string> sinkFormats;

    /// Takes what `other` holds that this does not (the earlier original stays).
    void merge(const Contents& other);
    [[nodiscard]] bool empty() const { return !clockForced && sinkFormats.empty(); }
    bool operator==(const Contents&) const = default;
  };

  explicit ForcedDeviceRecord(std::filesystem::path file);

  /// What the file holds; empty where there is none or it cannot be read.
  [[nodiscard]] Contents read() const;
  /// Replaces the file at once (a new file renamed over it); false where it cannot.
  bool write(const Contents& contents) const;
  [[nodiscard]] bool exists() const;
  void remove() const;

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace quorvane
