#pragma once

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvane::testing {

/// Saves `image` as <name>.png in $QUORVANE_SCREENSHOT_DIR (made when missing); the path
/// written, or empty when no directory is set or the file could not be written.
inline std::filesystem::path saveScreenshot(const QImage& image, const std::string& name) {
  const char* directory = std::getenv("QUORVANE_SCREENSHOT_DIR");
  if (directory == nullptr || *directory == '\0') {
    return {};
  }
  std::filesystem::create_directories(directory);
  const auto path = std::filesystem::path(directory) / (name + ".png");
  return image.save(QString::fromStdString(path.string()), "PNG") ? path : std::filesystem::path{};
}

}  // namespace quorvane::testing
