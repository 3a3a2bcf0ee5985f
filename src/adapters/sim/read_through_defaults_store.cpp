/*
 * Layers changes held in memory over another defaults store. A lookup asks changes_ first, where
 * an empty optional stands for a removed key, and falls back to the underlying store only for the
 * read-through keys. Writes end in changes_, and outside changes are passed on only for keys that
 * still show the underlying value. mutex_ guards changes_ and is not held while the underlying
 * store is called.
 */
#include "adapters/sim/read_through_defaults_store.hpp"

#include <utility>
#include <vector>

namespace quorvane {

ReadThroughDefaultsStore::ReadThroughDefaultsStore(std::shared_ptr<const DefaultsStore> underlying,
                                                   std::set<std::string> readThroughKeys)
    : underlying_(std::move(underlying)), readThroughKeys_(std::move(readThroughKeys)) {
  // Subscribed once the members that forwardChanges() reads are built; underlyingChanges_ is
  // declared last, so it is destroyed before them.
  underlyingChanges_ = underlying_->externalChanges().sink(
      [this](const std::vector<std::string>& keys) { forwardChanges(keys); });
}

std::optional<DefaultsValue> ReadThroughDefaultsStore::value(const std::string& key) const {
  {
    std::lock_guard lock(mutex_);
    if (auto changed = changes_.find(key); changed != changes_.end()) {
      return changed->second;
    }
  }
  return underlyingValue(key);
}

std::optional<DefaultsValue> ReadThroughDefaultsStore::underlyingValue(
    const std::string& key) const {
  if (!readThroughKeys_.contains(key)) {
    return std::nullopt;
  }
  return underlying_->value(key);
}

void ReadThroughDefaultsStore::setValue(const std::string& key, DefaultsValue value) {
  std::lock_guard lock(mutex_);
  changes_.insert_or_assign(key, std::move(value));
}

void ReadThroughDefaultsStore::removeValue(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Erasing the entry instead would let the underlying value show again.
  changes_.insert_or_assign(key, std::nullopt);
}

void ReadThroughDefaultsStore::updateValue(const std::string& key, const Update& update) {
  // Read before the lock: the underlying store is not called while it is held.
  const std::optional<DefaultsValue> underlying = underlyingValue(key);
  std::lock_guard lock(mutex_);
  auto changed = changes_.find(key);
  const std::optional<DefaultsValue>& current =
      changed != changes_.end() ? changed->second : underlying;
  // `update` runs under the lock, so it must not call back into this store.
  changes_.insert_or_assign(key, update(current));
}

std::map<std::string, DefaultsValue> ReadThroughDefaultsStore::allValues() const {
  std::map<std::string, DefaultsValue> values;
  for (const auto& key : readThroughKeys_) {
    if (auto underlying = underlying_->value(key)) {
      values.emplace(key, std::move(*underlying));
    }
  }
  std::lock_guard lock(mutex_);
  for (const auto& [key, changed] : changes_) {
    if (changed) {
      values.insert_or_assign(key, *changed);
    } else {
      values.erase(key);
    }
  }
  return values;
}

void ReadThroughDefaultsStore::forwardChanges(const std::vector<std::string>& keys) const {
  std::vector<std::string> visible;
  {
    std::lock_guard lock(mutex_);
    for (const auto& key : keys) {
      // A key changed or removed here is not announced, as its visible value stays the same.
      if (readThroughKeys_.contains(key) && !changes_.contains(key)) {
        visible.push_back(key);
      }
    }
  }
  if (!visible.empty()) {
    announceExternalChanges(visible);
  }
}

}  // namespace quorvane
