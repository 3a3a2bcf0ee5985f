#pragma once

#include <QObject>
#include <memory>

#include "runtime/executor.hpp"

namespace quorvane {

/// The main executor of the desktop application: work runs as events of the Qt event loop
/// of the thread that made the executor (the GUI thread). Posting is safe from any thread;
/// work still queued when the executor goes is dropped.
class QtMainExecutor final : public Executor {
 public:
  QtMainExecutor();
  ~QtMainExecutor() override;
  QtMainExecutor(const QtMainExecutor&) = delete;
  QtMainExecutor& operator=(const QtMainExecutor&) = delete;

  void post(Work work) override;
  void postAfter(Duration delay, Work work) override;
  [[nodiscard]] bool isCurrent() const override;

 private:
  void run(const Work& work);

  std::unique_ptr<QObject> receiver_;
};

}  // namespace quorvane
