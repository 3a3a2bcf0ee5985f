#pragma once

#include "ports/log_store.hpp"

namespace quorvane {

/// The log store of a desktop whose players write no decoder log that can be read: it
/// opens, and every query finds nothing. What a player plays is read from elsewhere there
/// (its stream, its file), so the detection's timeline is made of those alone.
class NullLogStore final : public LogStore {
 public:
  std::unique_ptr<Session> openLocal() override;
};

}  // namespace quorvane
