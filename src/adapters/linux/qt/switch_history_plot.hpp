#pragma once

#include <QLineF>
#include <QList>
#include <QRectF>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <optional>
#include <vector>

#include "ports/switch_record.hpp"

class QFontMetricsF;
class QPainter;

namespace quorvane {

/// The switch history over time, drawn with QPainter: above, the rate the device ran at (a
/// step at each switch it took, a cross where it refused one), on an axis of the rates that
/// occur; below, the silence each switch cost, as bars on a scale in milliseconds.
///
/// Drawing costs a few points a pixel column whatever the number of switches: a run of
/// switches within one column becomes one vertical stroke, and the bars of a column its
/// tallest. GUI thread only.
class SwitchHistoryPlot final : public QWidget {
 public:
  explicit SwitchHistoryPlot(QWidget* parent = nullptr);

  /// Plots `records`, given oldest first.
  void setRecords(const std::vector<SwitchRecord>& records);
  /// Lets the `droppedOldest` oldest switches go and plots `added` after the newest.
  void apply(std::size_t droppedOldest, const std::vector<SwitchRecord>& added);
  /// The labels of the rate axis in kHz, lowest first ("44.1", "96").
  [[nodiscard]] QStringList rateLabels() const;
  /// The top of the silence scale in milliseconds; none where no switch silenced the music.
  [[nodiscard]] std::optional<double> silenceScaleMs() const { return silenceScaleMs_; }

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  /// What the plot keeps of a switch.
  struct Switch {
    qint64 atMs = 0;
    double rate = 0;
    std::optional<double> silenceMs;
    bool failed = false;
  };
  /// Where the rate and the silences are drawn, without their captions and axis labels.
  struct Areas {
    QRectF rate;
    QRectF silence;
  };

  /// The axes, the scale and the span of time over the switches kept.
  void measure();
  [[nodiscard]] Areas layoutAreas(const QFontMetricsF& metrics) const;
  [[nodiscard]] double timeX(qint64 atMs, const QRectF& area) const;
  [[nodiscard]] double rateY(double rate, const QRectF& area) const;
  [[nodiscard]] double silenceY(double milliseconds, const QRectF& area) const;
  /// The rate line as strokes: the rates held, and the changes between them.
  struct RateStrokes {
    QList<QLineF> holds;
    QList<QLineF> moves;
  };
  [[nodiscard]] RateStrokes rateStrokes(const QRectF& area) const;

  void drawCaptions(QPainter& painter, const Areas& areas) const;
  void drawRateAxis(QPainter& painter, const QRectF& area) const;
  void drawRateLine(QPainter& painter, const QRectF& area) const;
  void drawFailures(QPainter& painter, const QRectF& area) const;
  void drawSilenceAxis(QPainter& painter, const QRectF& area) const;
  void drawSilenceBars(QPainter& painter, const QRectF& area) const;
  void drawTimeAxis(QPainter& painter, const Areas& areas) const;

  std::deque<Switch> switches_;
  /// The rates that occur, ascending: the rate axis has a row for each, evenly spaced, so
  /// that 44.1 and 48 stay apart next to 384.
  std::vector<double> rates_;
  std::optional<double> silenceScaleMs_;
  std::size_t silentSwitches_ = 0;
  bool anyFailed_ = false;
  /// The span of time shown, in milliseconds since the epoch, with a margin either side.
  qint64 firstMs_ = 0;
  qint64 lastMs_ = 0;
};

}  // namespace quorvane
