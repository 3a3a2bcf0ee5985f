/*
 * Keeps a trimmed copy of each switch and paints two charts over one shared time span: stepped
 * rates above, silence bars below. New records come in through apply(), also when the whole
 * history is replaced, and measure() then derives the rates, the silence scale and the time span
 * from the switches kept. Painting only reads that derived state: paintEvent() lays out the two
 * areas, and timeX(), rateY() and silenceY() turn values into pixels. Whatever changes switches_
 * must therefore call measure() before the next paint, or the axes and marks would no longer
 * belong to the data.
 */
#include "adapters/linux/qt/switch_history_plot.hpp"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

#include "adapters/linux/qt/switch_record_text.hpp"
#include "adapters/linux/qt/time_axis_ticks.hpp"

namespace quorvane {
namespace {

constexpr double kOuterMargin = 12;
constexpr double kLabelGap = 8;
constexpr double kCaptionGap = 6;
constexpr double kSectionGap = 20;
/// The share of the height the rate takes; the silence has the rest.
constexpr double kRateShare = 0.58;
/// Room above the highest rate and below the lowest, so that the line clears the frame.
constexpr double kRateInset = 8;
constexpr double kMaxBarWidth = 10;
/// A single switch, or several at one moment, is shown with half an hour either side.
constexpr qint64 kLoneSwitchMarginMs = 30LL * 60 * 1000;
/// The width a time label is given.
constexpr double kTimeLabelWidth = 110;

const QColor kBarColor(0xe6, 0x9f, 0x00);
const QColor kFailureColor(0xd3, 0x2f, 0x2f);

// The cast cuts off what is finer than a millisecond, so switches closer together than that can
// land on the same moment.
qint64 millisecondsSinceEpoch(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

/// The smallest of 1, 2 and 5 times a power of ten not below `value`: a scale whose halves
/// are round numbers too.
double roundScale(double value) {
  // Written as a negation so that NaN is caught along with zero and negative values, none of which
  // has a usable logarithm. Silences that are all 0 ms so get a scale of 1, not one that would
  // divide by zero.
  if (!(value > 0)) {
    return 1;
  }
  // The largest power of ten not above the value. For 120 this is 100; the step 100 is too small
  // and 200 is returned. For 70 it is 10; 10, 20 and 50 all fall short, so the last line returns
  // 100.
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (const double step : {1.0, 2.0, 5.0}) {
    if (step * power >= value) {
      return step * power;
    }
  }
  return 10 * power;
}

QColor withAlpha(QColor color, int alpha) {
  color.setAlpha(alpha);
  return color;
}

/// The smaller font of the axes.
QFont axisFont(const QFont& base) {
  QFont font = base;
  font.setPointSizeF(base.pointSizeF() * 0.9);
  return font;
}

}  // namespace

SwitchHistoryPlot::SwitchHistoryPlot(QWidget* parent) : QWidget(parent) {
  // Qt does not clear the background of a widget with this attribute, so paintEvent() has to fill
  // the exposed area itself before it draws or returns early.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void SwitchHistoryPlot::setRecords(const std::vector<SwitchRecord>& records) {
  // Dropping as many switches as are kept empties the deque, so a replacement takes the same path
  // as an addition.
  apply(switches_.size(), records);
}

void SwitchHistoryPlot::apply(std::size_t droppedOldest, const std::vector<SwitchRecord>& added) {
  // A count above the number kept is cut down to it, so that the erase cannot run past the end; it
  // then simply empties the deque.
  switches_.erase(switches_.begin(), switches_.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                             droppedOldest, switches_.size())));
  for (const SwitchRecord& record : added) {
    // The rate is the one asked for, also when the switch failed. That is what lets drawFailures()
    // put its cross at the refused rate, and why the rate line has to skip failed switches.
    Switch kept{millisecondsSinceEpoch(record.at), record.to.sampleRate, record.silenceMs,
                record.failure.has_value()};
    // An infinite or NaN silence would spoil the scale shared by all bars. It is treated as no
    // silence, while the switch keeps its place on the rate line.
    if (kept.silenceMs && !std::isfinite(*kept.silenceMs)) {
      kept.silenceMs.reset();
    }
    switches_.push_back(kept);
  }
  measure();
  update();
}

void SwitchHistoryPlot::measure() {
  rates_.clear();
  silenceScaleMs_.reset();
  silentSwitches_ = 0;
  anyFailed_ = false;
  // Starting from the opposite extremes lets the first switch set both ends. With no switches
  // these values stay unused, as the span is only assigned further down when there is something to
  // show.
  qint64 earliest = std::numeric_limits<qint64>::max();
  qint64 latest = std::numeric_limits<qint64>::min();
  double loudest = 0;
  for (const Switch& kept : switches_) {
    earliest = std::min(earliest, kept.atMs);
    latest = std::max(latest, kept.atMs);
    rates_.push_back(kept.rate);
    anyFailed_ = anyFailed_ || kept.failed;
    if (kept.silenceMs) {
      ++silentSwitches_;
      loudest = std::max(loudest, *kept.silenceMs);
    }
  }
  // Sorting comes first because unique() only removes equal neighbours: 96, 44.1, 96 becomes 44.1,
  // 96. The ascending order is also what the binary search in rateY() relies on.
  std::sort(rates_.begin(), rates_.end());
  rates_.erase(std::unique(rates_.begin(), rates_.end()), rates_.end());
  // The scale stays empty when no switch has a silence, and the drawing code takes that as the
  // sign to show a sentence in place of bars.
  if (silentSwitches_ > 0) {
    silenceScaleMs_ = roundScale(loudest);
  }
  if (!switches_.empty()) {
    // A fortieth of the span is added on each side, so 40 minutes of history get one minute either
    // way. The division is whole: a span of 20 ms would give 0 and is raised to 1 ms.
    const qint64 margin =
        latest > earliest ? std::max<qint64>((latest - earliest) / 40, 1) : kLoneSwitchMarginMs;
    firstMs_ = earliest - margin;
    lastMs_ = latest + margin;
  }
}

QStringList SwitchHistoryPlot::rateLabels() const {
  QStringList labels;
  for (const double rate : rates_) {
    labels << SwitchRecordText::kilohertz(rate);
  }
  return labels;
}

QSize SwitchHistoryPlot::sizeHint() const {
  return {860, 250};
}

QSize SwitchHistoryPlot::minimumSizeHint() const {
  return {320, 170};
}

SwitchHistoryPlot::Areas SwitchHistoryPlot::layoutAreas(const QFontMetricsF& metrics) const {
  // The width of a single digit is the least the label column gets, so the silence axis has room
  // for its 0 even without other labels.
  double labelWidth = metrics.horizontalAdvance(QStringLiteral("0"));
  for (const QString& label : rateLabels()) {
    labelWidth = std::max(labelWidth, metrics.horizontalAdvance(label));
  }
  if (silenceScaleMs_) {
    labelWidth = std::max(labelWidth, metrics.horizontalAdvance(QString::number(*silenceScaleMs_)));
  }
  const double line = metrics.height();
  const double left = kOuterMargin + labelWidth + kLabelGap;
  const double right = width() - kOuterMargin;
  const double top = kOuterMargin / 2 + line + kCaptionGap;
  const double bottom = height() - kOuterMargin / 2 - line - kCaptionGap;
  // What both charts share after the gap and the lower caption are taken out. At a height of 250
  // with text lines of 16, top is 28 and bottom 222, which leaves 152: 88.16 for the rate and
  // 63.84 for the silence. The same gap and caption are added again in silenceTop below, so the
  // two sums must change together.
  const double sections = bottom - top - kSectionGap - line - kCaptionGap;
  const double rateHeight = sections * kRateShare;
  const QRectF rate(QPointF(left, top), QPointF(right, top + rateHeight));
  const double silenceTop = rate.bottom() + kSectionGap + line + kCaptionGap;
  return {rate, QRectF(QPointF(left, silenceTop), QPointF(right, bottom))};
}

double SwitchHistoryPlot::timeX(qint64 atMs, const QRectF& area) const {
  // Never zero while switches are kept, since measure() puts at least a millisecond on either
  // side. With the span 0 to 1000 and an area from 100 to 900, a switch at 250 lands at 300.
  const double span = static_cast<double>(lastMs_ - firstMs_);
  return area.left() + area.width() * static_cast<double>(atMs - firstMs_) / span;
}

double SwitchHistoryPlot::rateY(double rate, const QRectF& area) const {
  // The row number of the rate. An exact match is found because rates_ is built from the same
  // stored values.
  const auto level = std::lower_bound(rates_.begin(), rates_.end(), rate) - rates_.begin();
  // A lone rate is drawn in the middle, which also keeps the division below from having zero
  // steps.
  if (rates_.size() < 2) {
    return area.center().y();
  }
  // Rows are spaced by rank and not by value. Three rates in an area 100 high are 42 apart, at 8,
  // 50 and 92 above the bottom.
  const double step = (area.height() - 2 * kRateInset) / static_cast<double>(rates_.size() - 1);
  return area.bottom() - kRateInset - step * static_cast<double>(level);
}

double SwitchHistoryPlot::silenceY(double milliseconds, const QRectF& area) const {
  // The clamp keeps a bar inside its area. On a scale of 50, a silence of 20 ms takes 0.4 of the
  // height.
  const double share = std::clamp(milliseconds / silenceScaleMs_.value_or(1), 0.0, 1.0);
  return area.bottom() - share * area.height();
}

SwitchHistoryPlot::RateStrokes SwitchHistoryPlot::rateStrokes(const QRectF& area) const {
  // The steps of one pixel column become one vertical stroke over the rates they reached,
  // and the rate the column ends at is held to the next column with a step.
  RateStrokes strokes;
  // Where the line stands after the latest switch taken. It is empty until the first one, so the
  // line starts there and not at the left edge.
  std::optional<QPointF> held;
  int column = std::numeric_limits<int>::min();
  double highest = 0;
  double lowest = 0;
  // Pixel rows grow downwards, so the highest point has the smaller y. A column whose rate did not
  // change has both equal and gets no stroke.
  const auto closeColumn = [&] {
    if (held && highest < lowest) {
      strokes.moves << QLineF(held->x(), highest, held->x(), lowest);
    }
  };
  for (const Switch& shown : switches_) {
    if (shown.failed) {
      continue;  // the device kept its rate
    }
    const double x = timeX(shown.atMs, area);
    const double y = rateY(shown.rate, area);
    // Only the first switch in a pixel column ends the previous column and draws its hold; later
    // ones in the same column just widen the range and move the held point.
    if (const int pixel = static_cast<int>(std::floor(x)); pixel != column) {
      closeColumn();
      if (held) {
        strokes.holds << QLineF(*held, QPointF(x, held->y()));
      }
      column = pixel;
      // The range starts at the rate held so far, so that the vertical stroke meets the end of the
      // hold. Coming in at y 90 with steps to 50 and then 70, the stroke runs from 50 to 90 and
      // the line goes on at 70.
      highest = held ? held->y() : y;
      lowest = highest;
    }
    highest = std::min(highest, y);
    lowest = std::max(lowest, y);
    held = QPointF(x, y);
  }
  closeColumn();
  if (held) {
    strokes.holds << QLineF(*held, QPointF(area.right(), held->y()));  // kept since
  }
  return strokes;
}

void SwitchHistoryPlot::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), palette().color(QPalette::Base));
  painter.setPen(palette().color(QPalette::Mid));
  // The half pixel inset puts the middle of the line on the outermost pixels, so the whole frame
  // stays inside the widget.
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  // Without switches there is no measured span, and timeX() would divide by zero.
  if (switches_.empty()) {
    return;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(axisFont(font()));
  // Measured with the font just set on the painter, so that the room reserved for labels fits the
  // text drawn later.
  const Areas areas = layoutAreas(QFontMetricsF(painter.font()));
  // In a very small widget the margins and text lines use up all the room and the sizes can turn
  // negative; only the frame is shown then.
  if (areas.rate.height() <= 0 || areas.silence.height() <= 0 || areas.rate.width() <= 0) {
    return;
  }
  // The order is the stacking: grid lines go under the data, and the crosses come after the rate
  // line so that it does not cover them.
  drawTimeAxis(painter, areas);
  drawCaptions(painter, areas);
  drawRateAxis(painter, areas.rate);
  drawRateLine(painter, areas.rate);
  drawFailures(painter, areas.rate);
  drawSilenceAxis(painter, areas.silence);
  drawSilenceBars(painter, areas.silence);
}

void SwitchHistoryPlot::drawCaptions(QPainter& painter, const Areas& areas) const {
  const double line = painter.fontMetrics().height();
  const QColor secondary = palette().color(QPalette::PlaceholderText);
  QFont bold = painter.font();
  bold.setBold(true);
  // The bold font and the pen are only for the captions; restore() brings back the axis font that
  // the later steps draw and measure with.
  painter.save();
  painter.setFont(bold);
  painter.setPen(secondary);
  const auto captionAbove = [&](const QRectF& area, const QString& caption) {
    const QRectF box(kOuterMargin, area.top() - kCaptionGap - line, area.right(), line);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, caption);
  };
  captionAbove(areas.rate, QStringLiteral("Sample rate (kHz)"));
  captionAbove(areas.silence, QStringLiteral("Silence per switch (ms)"));
  // The legend shares the line of the upper caption, at its right end, and appears only while a
  // failed switch is among those kept.
  if (anyFailed_) {
    const QRectF box(areas.rate.left(), areas.rate.top() - kCaptionGap - line, areas.rate.width(),
                     line);
    painter.setPen(kFailureColor);
    painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("\u00D7 refused by the device"));
  }
  painter.restore();
}

void SwitchHistoryPlot::drawRateAxis(QPainter& painter, const QRectF& area) const {
  const QColor text = palette().color(QPalette::WindowText);
  for (const double rate : rates_) {
    const double y = rateY(rate, area);
    painter.setPen(QPen(withAlpha(text, 40), 1, Qt::DashLine));
    painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    painter.setPen(text);
    // The box reaches equally far above and below y, so centring the text in it puts the label
    // level with its line; the height is generous so that the text fits.
    const QRectF label(kOuterMargin, y - area.height(), area.left() - kLabelGap - kOuterMargin,
                       2 * area.height());
    painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, SwitchRecordText::kilohertz(rate));
  }
}

void SwitchHistoryPlot::drawRateLine(QPainter& painter, const QRectF& area) const {
  const QColor accent = palette().color(QPalette::Highlight);
  const auto taken = static_cast<double>(
      std::count_if(switches_.begin(), switches_.end(), [](const Switch& s) { return !s.failed; }));
  const RateStrokes strokes = rateStrokes(area);
  // Where switches crowd, their steps are faint, so that the rates held stand out from the
  // hatching of the changes between them.
  const bool crowded = taken > area.width() / 6;
  painter.setPen(crowded ? QPen(withAlpha(accent, 70), 1)
                         : QPen(accent, 2, Qt::SolidLine, Qt::SquareCap));
  painter.drawLines(strokes.moves);
  painter.setPen(QPen(accent, 2, Qt::SolidLine, Qt::SquareCap));
  painter.drawLines(strokes.holds);
  // While the switches are far enough apart, each is marked where it happened.
  if (taken > area.width() / 12) {
    return;
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(accent);
  for (const Switch& shown : switches_) {
    if (!shown.failed) {
      painter.drawEllipse(QPointF(timeX(shown.atMs, area), rateY(shown.rate, area)), 3, 3);
    }
  }
  painter.setBrush(Qt::NoBrush);
}

void SwitchHistoryPlot::drawFailures(QPainter& painter, const QRectF& area) const {
  constexpr double kArm = 4;
  painter.setPen(QPen(kFailureColor, 2));
  // A value no pixel column has, so the first refusal is drawn. After that a refusal is skipped
  // only when both column and rate repeat those of the cross drawn last.
  int lastColumn = std::numeric_limits<int>::min();
  double lastRate = 0;
  for (const Switch& shown : switches_) {
    if (!shown.failed) {
      continue;
    }
    const double x = timeX(shown.atMs, area);
    const int column = static_cast<int>(std::floor(x));
    if (column == lastColumn && shown.rate == lastRate) {
      continue;  // already crossed at this pixel
    }
    lastColumn = column;
    lastRate = shown.rate;
    const double y = rateY(shown.rate, area);
    painter.drawLine(QPointF(x - kArm, y - kArm), QPointF(x + kArm, y + kArm));
    painter.drawLine(QPointF(x - kArm, y + kArm), QPointF(x + kArm, y - kArm));
  }
}

void SwitchHistoryPlot::drawSilenceAxis(QPainter& painter, const QRectF& area) const {
  const QColor text = palette().color(QPalette::WindowText);
  painter.setPen(withAlpha(text, 110));
  painter.drawLine(area.bottomLeft(), area.bottomRight());
  if (!silenceScaleMs_) {
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(area, Qt::AlignCenter, QStringLiteral("No switch silenced the music"));
    return;
  }
  // A scale of 50 is labelled 0, 25 and 50. The zero gets no dashed line, as the base line is
  // already there.
  for (const double share : {0.0, 0.5, 1.0}) {
    const double value = *silenceScaleMs_ * share;
    const double y = silenceY(value, area);
    if (share > 0) {
      painter.setPen(QPen(withAlpha(text, 40), 1, Qt::DashLine));
      painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
    painter.setPen(text);
    const QRectF label(kOuterMargin, y - area.height(), area.left() - kLabelGap - kOuterMargin,
                       2 * area.height());
    painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, QString::number(value, 'g', 6));
  }
}

void SwitchHistoryPlot::drawSilenceBars(QPainter& painter, const QRectF& area) const {
  if (!silenceScaleMs_) {
    return;
  }
  // The tallest bar of each pixel column stands for the others there.
  const auto columns = static_cast<std::size_t>(std::ceil(area.width())) + 1;
  // A negative height marks a column without a bar, which keeps it apart from a measured silence
  // of 0 ms; that one is still drawn, a pixel high.
  std::vector<double> tallest(columns, -1);
  for (const Switch& shown : switches_) {
    if (shown.silenceMs) {
      // Held to the valid indices, so that rounding at either edge cannot reach outside the
      // vector.
      const double offset =
          std::clamp(timeX(shown.atMs, area) - area.left(), 0.0, static_cast<double>(columns - 1));
      double& bar = tallest[static_cast<std::size_t>(offset)];
      bar = std::max(bar, *shown.silenceMs);
    }
  }
  // Bars take 60 percent of the average room per silent switch. Across 600 pixels, 100 switches
  // get 3.6 each, 10 are capped at the maximum width and 1000 are raised to one pixel. The count
  // is above zero whenever a scale exists.
  const double barWidth =
      std::clamp(0.6 * area.width() / static_cast<double>(silentSwitches_), 1.0, kMaxBarWidth);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kBarColor);
  for (std::size_t column = 0; column < columns; ++column) {
    if (tallest[column] < 0) {
      continue;
    }
    // At least a pixel high: a bar that is there is seen.
    const double top = std::min(silenceY(tallest[column], area), area.bottom() - 1);
    const double x = area.left() + static_cast<double>(column) + 0.5;
    painter.drawRect(
        QRectF(QPointF(x - barWidth / 2, top), QPointF(x + barWidth / 2, area.bottom())));
  }
  painter.setBrush(Qt::NoBrush);
}

void SwitchHistoryPlot::drawTimeAxis(QPainter& painter, const Areas& areas) const {
  const QColor text = palette().color(QPalette::WindowText);
  const double line = painter.fontMetrics().height();
  // As many labels as fit side by side, between 2 and 10: an area 800 wide asks for at most 7.
  const int most = std::clamp(static_cast<int>(areas.rate.width() / kTimeLabelWidth), 2, 10);
  for (const TimeAxisTicks::Tick& tick : TimeAxisTicks::between(firstMs_, lastMs_, most)) {
    const double x = timeX(tick.atMs, areas.rate);
    painter.setPen(QPen(withAlpha(text, 28), 1));
    painter.drawLine(QPointF(x, areas.rate.top()), QPointF(x, areas.silence.bottom()));
    const QRectF label(x - kTimeLabelWidth / 2, areas.silence.bottom() + kCaptionGap,
                       kTimeLabelWidth, line);
    // A label that would run past the frame is left out; its line still marks the time.
    const double labelWidth = painter.fontMetrics().horizontalAdvance(tick.label);
    // Judged by the width of the text itself and not by that of its box, so a short label may
    // stand closer to the edge.
    if (x - labelWidth / 2 < kOuterMargin / 2 || x + labelWidth / 2 > width() - kOuterMargin / 2) {
      continue;
    }
    painter.setPen(text);
    painter.drawText(label, Qt::AlignCenter, tick.label);
  }
}

}  // namespace quorvane
