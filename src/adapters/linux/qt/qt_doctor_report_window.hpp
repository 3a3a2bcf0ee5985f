#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "ports/status_item.hpp"

namespace quorvane {

/// The report of what stands between the followed player and the device, as the tray's
/// "Why isn't this bit-perfect?" opens it: the same lines `quorvane doctor` prints.
class QtDoctorReportWindow final : public FloatingWindow {
 public:
  static constexpr const char* kTitle = "Why isn't this bit-perfect?";

  explicit QtDoctorReportWindow(const std::vector<std::string>& lines);
  ~QtDoctorReportWindow() override;
  QtDoctorReportWindow(const QtDoctorReportWindow&) = delete;
  QtDoctorReportWindow& operator=(const QtDoctorReportWindow&) = delete;

  [[nodiscard]] bool isVisible() const override;
  void bringToFront() override;

  [[nodiscard]] QWidget* window() const { return window_.get(); }
  /// The report's text as the window shows it.
  [[nodiscard]] QString text() const;

 private:
  std::unique_ptr<QWidget> window_;
  QString text_;
};

}  // namespace quorvane
