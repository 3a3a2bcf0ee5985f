/*
 * Stands in for the music application by joining two paths over one mutex. Scripts are logged and
 * answered at once on the calling thread from a table the test fills, while notifications go
 * through the main executor to the one handler registered. Tests can therefore set answers and
 * read the log while other threads run scripts.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/music_app.hpp"
#include "runtime/executor.hpp"

namespace quorvane::testing {

/// A music application driven by the test: it posts the notifications the test gives it
/// and answers each script with what the test set (plain success by default), keeping the
/// order of the scripts run.
class FakeMusicApp final : public MusicApp {
 public:
  explicit FakeMusicApp(Executor& main) : main_(main) {}

  Subscription observePlayerInfo(NotificationHandler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    // The callback captures this object, so the fake must outlive the subscription.
    return Subscription([this] {
      std::lock_guard lock(mutex_);
      handler_ = nullptr;
    });
  }

  ScriptResult runScript(std::string_view source) override {
    std::lock_guard lock(mutex_);
    scripts_.emplace_back(source);
    // Answers match on the exact script text, so a script differing by one space gets the default
    // result.
    auto answer = answers_.find(std::string(source));
    return answer == answers_.end() ? ScriptResult{} : answer->second;
  }

  void post(std::optional<UserInfo> userInfo) {
    main_.post([this, userInfo = std::move(userInfo)] {
      // The handler is looked up when the task runs, so one cancelled after post() is not called.
      // It is copied and then called outside the lock, since a handler that runs a script would
      // otherwise deadlock on mutex_.
      NotificationHandler handler;
      {
        std::lock_guard lock(mutex_);
        handler = handler_;
      }
      if (handler) {
        handler(PlayerInfoNotification{userInfo});
      }
    });
  }

  void answer(std::string_view script, ScriptResult result) {
    std::lock_guard lock(mutex_);
    answers_[std::string(script)] = std::move(result);
  }
  void answerText(std::string_view script, std::string text) {
    answer(script, ScriptResult{true, std::move(text), std::nullopt});
  }
  void answerError(std::string_view script, std::int64_t number) {
    answer(script, ScriptResult{true, std::nullopt, ScriptResult::Error{number, "failed"}});
  }

  [[nodiscard]] std::vector<std::string> scriptsRun() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  [[nodiscard]] int timesRun(std::string_view script) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& run : scripts_) {
      count += run == script ? 1 : 0;
    }
    return count;
  }

 private:
  Executor& main_;
  mutable std::mutex mutex_;
  NotificationHandler handler_;
  std::map<std::string, ScriptResult> answers_;
  std::vector<std::string> scripts_;
};

}  // namespace quorvane::testing
