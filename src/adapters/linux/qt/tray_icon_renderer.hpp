#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <string>

namespace quorvane {

/// The tray's square icon: the rate of the status text's format part ("44kHz/16bit" gives
/// a bold 44 over a small 16) so that it reads at 22 pixels; a cube when the text holds no
/// rate.
class TrayIconRenderer {
 public:
  /// The rate and bit depth figures of a format part, empty where it has none.
  struct Figures {
    std::string rate;
    std::string bitDepth;
  };
  static Figures figuresOf(const std::string& statusText);

  static QImage render(const std::string& statusText, int size, const QColor& color);
  /// The icon at the sizes panels ask for.
  static QIcon icon(const std::string& statusText, const QColor& color);
};

}  // namespace quorvane
