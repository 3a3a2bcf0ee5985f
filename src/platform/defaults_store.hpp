#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvane {

using Data = std::vector<std::uint8_t>;

/// One stored value of the user-defaults domain. The type is kept as written: a boolean
/// stays a boolean, an integer an integer, text stays text even when it reads "true".
using DefaultsValue = std::variant<bool, std::int64_t, double, std::string, Data>;

/// The application's user-defaults domain: typed values under text keys, read at start and
/// stored on every change (at once, or behind until `flush()`). Safe to use from any
/// thread.
class DefaultsStore {
 public:
  DefaultsStore() = default;
  DefaultsStore(const DefaultsStore&) = delete;
  DefaultsStore& operator=(const DefaultsStore&) = delete;
  virtual ~DefaultsStore() = default;

  [[nodiscard]] virtual std::optional<DefaultsValue> value(const std::string& key) const = 0;
  virtual void setValue(const std::string& key, DefaultsValue value) = 0;
  virtual void removeValue(const std::string& key) = 0;
  [[nodiscard]] virtual std::map<std::string, DefaultsValue> allValues() const = 0;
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
};

}  // namespace quorvane
