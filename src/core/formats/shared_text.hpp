#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ports/defaults_store.hpp"

namespace quorvane {

/// Text that is either a part of a larger shared value (which it keeps alive) or a string of
/// its own. Many parts of one value cost no allocation each; copies are always valid.
class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string own) : own_(std::move(own)) {}
  /// `part` lies within `whole`.
  SharedText(std::shared_ptr<const Data> whole, std::string_view part)
      : whole_(std::move(whole)), part_(part) {}

  [[nodiscard]] std::string_view view() const { return whole_ ? part_ : std::string_view(own_); }

  /// Hashing and equality by the text, also against a string_view or std::string, so that a
  /// container keyed by it is searched without making one.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
    std::size_t operator()(const SharedText& text) const { return (*this)(text.view()); }
  };
  struct Equal {
    using is_transparent = void;
    static std::string_view viewOf(std::string_view text) { return text; }
    static std::string_view viewOf(const SharedText& text) { return text.view(); }
    template <typename Left, typename Right>
    bool operator()(const Left& left, const Right& right) const {
      return viewOf(left) == viewOf(right);
    }
  };

 private:
  std::shared_ptr<const Data> whole_;
  std::string_view part_;
  std::string own_;
};

}  // namespace quorvane
