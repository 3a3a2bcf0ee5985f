#pragma once

#include <mutex>

#include "ports/defaults_store.hpp"

namespace quorvane {

/// A defaults domain held in memory: the simulated platform's store, and the tests'.
class InMemoryDefaultsStore final : public DefaultsStore {
 public:
  InMemoryDefaultsStore() = default;
  explicit InMemoryDefaultsStore(std::map<std::string, DefaultsValue> initial);

  [[nodiscard]] std::optional<DefaultsValue> value(const std::string& key) const override;
  void setValue(const std::string& key, DefaultsValue value) override;
  void removeValue(const std::string& key) override;
  [[nodiscard]] std::map<std::string, DefaultsValue> allValues() const override;
  void updateValue(const std::string& key, const Update& update) override;

  /// How many writes (sets and removals) the store has taken.
  [[nodiscard]] std::size_t writeCount() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, DefaultsValue> values_;
  std::size_t writeCount_ = 0;
};

}  // namespace quorvane
