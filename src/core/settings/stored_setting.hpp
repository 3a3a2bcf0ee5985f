#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "ports/defaults_store.hpp"
#include "runtime/event_stream.hpp"
#include "runtime/observable_property.hpp"

namespace quorvane {

/// One user setting: an observable value read from its key in the defaults store and
/// written back on every assignment. A stored value of another type reads as the default;
/// nothing is written until the setting is assigned.
template <typename T>
requires std::same_as<T, bool> || std::same_as<T, std::int64_t>
class StoredSetting {
 public:
  StoredSetting(std::shared_ptr<DefaultsStore> defaults, std::string key, T defaultValue,
                const EventStream<std::monostate>& objectWillChange)
      : defaults_(std::move(defaults)),
        key_(std::move(key)),
        defaultValue_(defaultValue),
        objectWillChange_(objectWillChange),
        property_(defaults_->typedValue<T>(key_).value_or(defaultValue)) {}

  [[nodiscard]] T value() const { return property_.value(); }
  [[nodiscard]] T defaultValue() const { return defaultValue_; }
  [[nodiscard]] const std::string& key() const { return key_; }

  /// Tells observers, stores the value, then writes it under the key, also when unchanged.
  void set(T newValue) {
    objectWillChange_.send(std::monostate{});
    property_.set(newValue);
    defaults_->setValue(key_, property_.value());
  }
  void reset() { set(defaultValue_); }

  /// Takes the stored value again, after another process changed it: observers hear of a
  /// change, and nothing is written back.
  void reload() {
    const T stored = defaults_->typedValue<T>(key_).value_or(defaultValue_);
    if (stored != property_.value()) {
      objectWillChange_.send(std::monostate{});
      property_.set(stored);
    }
  }

  [[nodiscard]] Publisher<T> publisher() const { return property_.publisher(); }

 private:
  std::shared_ptr<DefaultsStore> defaults_;
  std::string key_;
  T defaultValue_;
  const EventStream<std::monostate>& objectWillChange_;
  ObservableProperty<T> property_;
};

}  // namespace quorvane
