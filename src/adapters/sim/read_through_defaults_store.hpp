#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "ports/defaults_store.hpp"
#include "runtime/subscription.hpp"

namespace quorvane {

/// A defaults domain that keeps every change in memory and reads the keys it is given
/// through to another store, which it never writes: the simulated desktop takes the user's
/// choices (the gap, the display switches) from the real settings, follows changes to them
/// made elsewhere, and leaves them as they are. A key changed here hides the other store's
/// value from then on.
class ReadThroughDefaultsStore final : public DefaultsStore {
 public:
  ReadThroughDefaultsStore(std::shared_ptr<const DefaultsStore> underlying,
                           std::set<std::string> readThroughKeys);

  [[nodiscard]] std::optional<DefaultsValue> value(const std::string& key) const override;
  void setValue(const std::string& key, DefaultsValue value) override;
  void removeValue(const std::string& key) override;
  void updateValue(const std::string& key, const Update& update) override;
  [[nodiscard]] std::map<std::string, DefaultsValue> allValues() const override;

 private:
  /// The underlying value of `key` when it is read through and not changed here.
  [[nodiscard]] std::optional<DefaultsValue> underlyingValue(const std::string& key) const;
  void forwardChanges(const std::vector<std::string>& keys) const;

  std::shared_ptr<const DefaultsStore> underlying_;
  std::set<std::string> readThroughKeys_;
  mutable std::mutex mutex_;
  /// The changes made here: a value, or none where removed.
  std::map<std::string, std::optional<DefaultsValue>> changes_;
  Subscription underlyingChanges_;
};

}  // namespace quorvane
