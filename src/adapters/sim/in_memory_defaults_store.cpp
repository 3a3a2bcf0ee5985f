/*
 * Keeps key-value defaults in a map behind one mutex and counts the writes, so reads hand out
 * copies that later writes do not alter.
 */
#include "adapters/sim/in_memory_defaults_store.hpp"

#include <utility>

namespace quorvane {

InMemoryDefaultsStore::InMemoryDefaultsStore(std::map<std::string, DefaultsValue> initial)
    : values_(std::move(initial)) {}

std::optional<DefaultsValue> InMemoryDefaultsStore::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) {
    return std::nullopt;
  }
  return found->second;
}

void InMemoryDefaultsStore::setValue(const std::string& key, DefaultsValue value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(key, std::move(value));
  ++writeCount_;
}

void InMemoryDefaultsStore::removeValue(const std::string& key) {
  std::lock_guard lock(mutex_);
  values_.erase(key);
  ++writeCount_;
}

// The callback runs with the mutex held, which makes read and write one atomic step. It must not
// call this store, as the mutex is not recursive. It gets nullopt for an absent key, and returning
// nullopt removes the key.
void InMemoryDefaultsStore::updateValue(const std::string& key, const Update& update) {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  auto next = update(found == values_.end() ? std::nullopt : std::optional(found->second));
  if (next) {
    values_.insert_or_assign(key, std::move(*next));
  } else if (found != values_.end()) {
    values_.erase(found);
  }
  // Counted even when an absent key stays absent, as in removeValue().
  ++writeCount_;
}

std::map<std::string, DefaultsValue> InMemoryDefaultsStore::allValues() const {
  std::lock_guard lock(mutex_);
  return values_;
}

std::size_t InMemoryDefaultsStore::writeCount() const {
  std::lock_guard lock(mutex_);
  return writeCount_;
}

}  // namespace quorvane
