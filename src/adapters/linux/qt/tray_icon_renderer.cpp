/*
 * Renders the tray icon as an image from the status text. figuresOf() cuts the sample rate and bit
 * depth out of the text, render() draws them at one size or falls back to the cube symbol, and
 * icon() gathers several sizes into one icon. No state is kept between calls, so the icon has to
 * be made again when the text or colour changes.
 */
#include "adapters/linux/qt/tray_icon_renderer.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <cctype>

#include "adapters/linux/qt/symbol_icons.hpp"

namespace quorvane {
namespace {

/// The digits right before `unit` in the text, or empty.
std::string digitsBefore(const std::string& text, const std::string& unit) {
  const auto end = text.find(unit);
  if (end == std::string::npos) {
    return {};
  }
  auto start = end;
  // The cast matters because isdigit() is undefined for negative values, which the bytes of UTF-8
  // text can be as plain char.
  while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1])) != 0) {
    --start;
  }
  return text.substr(start, end - start);
}

/// The largest bold font whose `text` fits `width` × `height`.
QFont fittingFont(const QString& text, double width, double height) {
  QFont font;
  font.setBold(true);
  // Goes down from the full height, so the first fit is the largest. If nothing fits, the last
  // size tried, 4 pixels, stays set.
  for (double pixels = height; pixels > 4; pixels -= 0.5) {
    font.setPixelSize(static_cast<int>(pixels));
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(text) <= width && metrics.capHeight() <= height) {
      break;
    }
  }
  return font;
}

}  // namespace

// Without a separator, find() gives npos and substr() keeps the whole text. "44kHz/16bit" yields
// "44" and "16".
TrayIconRenderer::Figures TrayIconRenderer::figuresOf(const std::string& statusText) {
  // Only the format part counts: a song title may hold the same units.
  const std::string formatPart = statusText.substr(0, statusText.find(" \u00B7 "));
  return {digitsBefore(formatPart, "kHz"), digitsBefore(formatPart, "bit")};
}

QImage TrayIconRenderer::render(const std::string& statusText, int size, const QColor& color) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const Figures figures = figuresOf(statusText);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // The rate alone decides: a text with a depth but no rate also gets the cube.
  if (figures.rate.empty()) {
    symbolIcon("cube.fill", color).paint(&painter, image.rect());
    return image;
  }
  painter.setPen(color);
  const double side = size;
  const bool withDepth = !figures.bitDepth.empty();
  // At size 22 with a depth, the rate gets a band of 13.64 pixels and the depth the remaining
  // 8.36; without one the rate fills the square.
  const double rateHeight = withDepth ? side * 0.62 : side;
  const QString rate = QString::fromStdString(figures.rate);
  painter.setFont(fittingFont(rate, side, rateHeight * 0.8));
  painter.drawText(QRectF(0, 0, side, rateHeight), Qt::AlignCenter, rate);
  if (withDepth) {
    const QString depth = QString::fromStdString(figures.bitDepth);
    painter.setFont(fittingFont(depth, side, (side - rateHeight) * 0.85));
    painter.drawText(QRectF(0, rateHeight, side, side - rateHeight), Qt::AlignCenter, depth);
  }
  return image;
}

QIcon TrayIconRenderer::icon(const std::string& statusText, const QColor& color) {
  QIcon icon;
  // Each size is rendered afresh, so the font is fitted to it and not scaled from another size.
  for (int size : {22, 32, 44, 64}) {
    icon.addPixmap(QPixmap::fromImage(render(statusText, size, color)));
  }
  return icon;
}

}  // namespace quorvane
