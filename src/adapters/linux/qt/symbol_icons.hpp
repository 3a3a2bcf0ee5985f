#pragma once

#include <QColor>
#include <QIcon>
#include <string_view>

namespace quorvane {

/// The status item's symbols, drawn in one colour like template images: "cube.fill",
/// "backward.fill", "playpause.fill", "forward.fill" and "waveform". An unknown name gives
/// an empty icon.
QIcon symbolIcon(std::string_view name, const QColor& color);

}  // namespace quorvane
