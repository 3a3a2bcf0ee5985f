/*
 * Builds an UpdateChecker from parts a test can inspect or replace. makeChecker copies the
 * fixture's current transport, toolkit and log pointers, so a test that swaps one of them must do
 * so before the call. The work a check queues waits until the test drives the scheduler.
 */
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "adapters/sim/recording_interface_toolkit.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/update/update_checker.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane::testing {

/// A checker on virtual time over `Transport`, whose alerts and log lines are recorded and
/// whose environment is the map `environment`.
template <typename Transport>
class UpdateCheckerFixture : public ::testing::Test {
 protected:
  explicit UpdateCheckerFixture(std::shared_ptr<Transport> transport)
      : transport(std::move(transport)) {}

  std::shared_ptr<UpdateChecker> makeChecker(std::string runningVersion, std::string builtInBase) {
    return UpdateChecker::create({
        .transport = transport,
        .toolkit = toolkit,
        .systemLog = systemLog,
        .scheduler = scheduler,
        .environment = [this](const std::string& name) -> std::optional<std::string> {
          // An absent name gives nullopt and a name mapped to "" gives an empty string, so unset
          // and set-but-empty stay distinct.
          auto found = environment.find(name);
          return found == environment.end() ? std::nullopt : std::optional(found->second);
        },
        .builtInBase = std::move(builtInBase),
        .runningVersion = std::move(runningVersion),
    });
  }

  // Declared first, so it is destroyed after the other members.
  ManualScheduler scheduler;
  std::shared_ptr<Transport> transport;
  std::shared_ptr<RecordingInterfaceToolkit> toolkit =
      std::make_shared<RecordingInterfaceToolkit>();
  std::shared_ptr<RecordingSystemLog> systemLog = std::make_shared<RecordingSystemLog>();
  std::map<std::string, std::string> environment;
};

}  // namespace quorvane::testing
