/*
 * Draws a small set of named symbols as vector shapes and hands each back as an icon. symbolIcon()
 * looks the name up in drawerFor(), which yields a drawing function or nothing, then runs it on a
 * transparent pixmap. The drawing functions share one signature and use fixed coordinates on the
 * same square canvas, so a new symbol needs only such a function and a branch in the lookup.
 */
#include "adapters/linux/qt/symbol_icons.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace quorvane {
namespace {

/// Symbols are drawn on a 64 × 64 canvas and scaled by the icon.
constexpr int kCanvas = 64;

QPainterPath triangle(QPointF a, QPointF b, QPointF c) {
  QPainterPath path(a);
  path.lineTo(b);
  path.lineTo(c);
  path.closeSubpath();
  return path;
}

void drawCube(QPainter& painter, const QColor& color) {
  // Three faces of an isometric cube, the top one lighter.
  const QPointF top(32, 6), left(8, 19), right(56, 19), centre(32, 32), bottomLeft(8, 45),
      bottomRight(56, 45), bottom(32, 58);
  QPainterPath upper(top);
  upper.lineTo(right);
  upper.lineTo(centre);
  upper.lineTo(left);
  upper.closeSubpath();
  QColor light = color;
  // Replaces the colour's own alpha instead of scaling it, so a translucent colour passed in keeps
  // its alpha only on the left face.
  light.setAlphaF(0.55F);
  painter.fillPath(upper, light);
  QPainterPath leftFace(left);
  leftFace.lineTo(centre);
  leftFace.lineTo(bottom);
  leftFace.lineTo(bottomLeft);
  leftFace.closeSubpath();
  painter.fillPath(leftFace, color);
  QColor mid = color;
  mid.setAlphaF(0.8F);
  QPainterPath rightFace(centre);
  rightFace.lineTo(right);
  rightFace.lineTo(bottomRight);
  rightFace.lineTo(bottom);
  rightFace.closeSubpath();
  painter.fillPath(rightFace, mid);
}

void drawBackward(QPainter& painter, const QColor& color) {
  painter.fillPath(triangle({32, 12}, {32, 52}, {4, 32}), color);
  painter.fillPath(triangle({60, 12}, {60, 52}, {32, 32}), color);
}

void drawForward(QPainter& painter, const QColor& color) {
  painter.fillPath(triangle({4, 12}, {4, 52}, {32, 32}), color);
  painter.fillPath(triangle({32, 12}, {32, 52}, {60, 32}), color);
}

void drawPlayPause(QPainter& painter, const QColor& color) {
  painter.fillPath(triangle({4, 12}, {4, 52}, {34, 32}), color);
  painter.fillRect(QRectF(40, 12, 7, 40), color);
  painter.fillRect(QRectF(53, 12, 7, 40), color);
}

void drawWaveform(QPainter& painter, const QColor& color) {
  const double heights[] = {14, 30, 46, 24, 38, 18, 10};
  for (int i = 0; i < 7; ++i) {
    const double height = heights[i];
    // Bars are centred on y = 32 and start 8.5 apart: the first at x = 4, the last at 4 + 6 × 8.5
    // = 55, ending at 60, which leaves a margin of 4 on both sides.
    painter.fillRect(QRectF(4 + i * 8.5, 32 - height / 2, 5, height), color);
  }
}

std::function<void(QPainter&, const QColor&)> drawerFor(std::string_view name) {
  if (name == "cube.fill") {
    return drawCube;
  }
  if (name == "backward.fill") {
    return drawBackward;
  }
  if (name == "forward.fill") {
    return drawForward;
  }
  if (name == "playpause.fill") {
    return drawPlayPause;
  }
  if (name == "waveform") {
    return drawWaveform;
  }
  // An empty function, which symbolIcon() tests for before it draws.
  return {};
}

}  // namespace

QIcon symbolIcon(std::string_view name, const QColor& color) {
  const auto draw = drawerFor(name);
  if (!draw) {
    return {};
  }
  QPixmap pixmap(kCanvas, kCanvas);
  // A new pixmap's content is undefined, so it has to be cleared before shapes are drawn over it.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  draw(painter, color);
  // The painter must let go of the pixmap before the icon takes its copy.
  painter.end();
  return QIcon(pixmap);
}

}  // namespace quorvane
