#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/event_stream.hpp"

namespace quorvane {

using Data = std::vector<std::uint8_t>;

/// One stored value of the user-defaults domain. The type is kept as written: a boolean
/// stays a boolean, an integer an integer, text stays text even when it reads "true".
using DefaultsValue = std::variant<bool, std::int64_t, double, std::string, Data>;

/// The application's user-defaults domain: typed values under text keys, read at start and
/// stored on every change (at once, or behind until `flush()`). Safe to use from any
/// thread. A store that other processes share changes only the keys this process writes,
/// and tells of the keys that they changed.
class DefaultsStore {
 public:
  /// From the value stored under a key now (none when absent) to the value to store (none
  /// removes the key).
  using Update =
      std::function<std::optional<DefaultsValue>(const std::optional<DefaultsValue>& stored)>;

  DefaultsStore() = default;
  DefaultsStore(const DefaultsStore&) = delete;
  DefaultsStore& operator=(const DefaultsStore&) = delete;
  virtual ~DefaultsStore() = default;

  [[nodiscard]] virtual std::optional<DefaultsValue> value(const std::string& key) const = 0;
  virtual void setValue(const std::string& key, DefaultsValue value) = 0;
  virtual void removeValue(const std::string& key) = 0;
  [[nodiscard]] virtual std::map<std::string, DefaultsValue> allValues() const = 0;
  /// Stores `update`'s answer for what is stored under `key`, atomically with respect to
  /// this store's other changes. A store shared between processes applies it again to the
  /// value as the shared file holds it when it writes, so `update` may run more than once:
  /// it must answer from `stored` alone, without side effects. (This default is atomic only
  /// for a store used from one thread at a time.)
  virtual void updateValue(const std::string& key, const Update& update) {
    if (auto next = update(value(key))) {
      setValue(key, std::move(*next));
    } else {
      removeValue(key);
    }
  }
  /// Returns once every change made so far is stored (a store that writes behind); false
  /// when a change could not be stored (the store logs why), so a caller can say so.
  virtual bool flush() { return true; }

  /// The stored value when it has type T; empty when absent or of another type.
  template <typename T>
  [[nodiscard]] std::optional<T> typedValue(const std::string& key) const {
    auto stored = value(key);
    if (stored && std::holds_alternative<T>(*stored)) {
      return std::get<T>(std::move(*stored));
    }
    return std::nullopt;
  }

  void setBool(const std::string& key, bool value) { setValue(key, value); }
  void setInteger(const std::string& key, std::int64_t value) { setValue(key, value); }
  void setDouble(const std::string& key, double value) { setValue(key, value); }
  void setString(const std::string& key, std::string value) { setValue(key, std::move(value)); }
  void setData(const std::string& key, Data value) { setValue(key, std::move(value)); }

  /// The keys whose values another process changed, each time this store sees such a change;
  /// sent on whichever thread noticed it. A store private to this process never sends.
  [[nodiscard]] Publisher<std::vector<std::string>> externalChanges() const {
    return externalChanges_.publisher();
  }

 protected:
  void announceExternalChanges(const std::vector<std::string>& keys) const {
    externalChanges_.send(keys);
  }

 private:
  EventStream<std::vector<std::string>> externalChanges_;
};

}  // namespace quorvane
