#include "adapters/linux/qt/qt_switch_history_window.hpp"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QMetaObject>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <utility>

#include "adapters/linux/qt/switch_history_plot.hpp"
#include "adapters/linux/qt/switch_history_table_model.hpp"

namespace quorvane {
namespace {

using Column = SwitchHistoryTableModel::Column;

constexpr int kMargin = 12;
constexpr int kCellPadding = 16;
/// The first heights of the plot and of the table: the plot has room for its rate and its silences.
constexpr int kPlotHeight = 280;
constexpr int kTableHeight = 200;

/// A window that hides when asked to close, so that it and its place are kept for the
/// next time it is shown; a hidden window never ends the program. `hidden` hears each hide.
class HidingWidget final : public QWidget {
 public:
  explicit HidingWidget(std::function<void()> hidden)
      : QWidget(nullptr, Qt::Window), hidden_(std::move(hidden)) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    hide();
  }
  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    if (!event->spontaneous() && hidden_) {
      hidden_();
    }
  }

 private:
  std::function<void()> hidden_;
};

/// The widest text a column shows, for its first width; the track takes what is left.
QString widestText(Column column) {
  switch (column) {
    case Column::when:
      return QStringLiteral("2000-00-00 00:00:00");
    case Column::from:
    case Column::to:
      return QStringLiteral("24 bit / 192 kHz");
    case Column::why:
      return QStringLiteral("next-track preparation");
    case Column::confirmed:
      return QStringLiteral("Confirmed");
    case Column::silence:
      return QStringLiteral("0000 ms");
    case Column::bitPerfect:
      return QStringLiteral("Bit-perfect");
    case Column::track:
      break;
  }
  return {};
}

void configureTable(QTableView& table) {
  table.setSelectionBehavior(QAbstractItemView::SelectRows);
  table.setEditTriggers(QAbstractItemView::NoEditTriggers);
  table.setAlternatingRowColors(true);
  table.setShowGrid(false);
  table.setWordWrap(false);
  table.setTextElideMode(Qt::ElideRight);
  table.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  table.verticalHeader()->hide();
  // Rows of one fixed height: the view never measures thousands of rows to lay them out.
  table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table.verticalHeader()->setDefaultSectionSize(table.fontMetrics().height() + 8);
  table.horizontalHeader()->setHighlightSections(false);
}

QLabel* summaryLabel() {
  auto* label = new QLabel();
  // Figures from the history are text, never markup; they can be copied.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

QtSwitchHistoryWindow::QtSwitchHistoryWindow(std::shared_ptr<SwitchHistoryModel> history)
    : history_(std::move(history)), window_(std::make_unique<HidingWidget>([this] { forget(); })) {
  window_->setWindowTitle(QStringLiteral("Switch History"));
  buildContent();

  window_->resize(kWidth, kHeight);
  if (const QScreen* screen = window_->screen()) {
    QRect frame(QPoint(), QSize(kWidth, kHeight));
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }

  bringToFront();
}

void QtSwitchHistoryWindow::follow() {
  if (following_) {
    return;
  }
  following_ = true;
  const std::uint64_t following = ++followings_;
  // Values come on the main executor, which is this thread; one from elsewhere is handed
  // over with a copy. The queued call is bound to the window's widget, which this object
  // owns: should this object go first, Qt drops the call with the widget.
  subscription_ = history_->changes().sink([this, following](const SwitchHistoryChange& change) {
    if (QThread::currentThread() == window_->thread()) {
      apply(change, following);
      return;
    }
    QMetaObject::invokeMethod(
        window_.get(), [this, change, following] { apply(change, following); },
        Qt::QueuedConnection);
  });
}

void QtSwitchHistoryWindow::forget() {
  subscription_.cancel();
  following_ = false;  // a change handed over from another thread before this is dropped
  plot_->setRecords({});
  tableModel_->setRecords({});
}

QtSwitchHistoryWindow::~QtSwitchHistoryWindow() = default;

void QtSwitchHistoryWindow::buildContent() {
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->setSpacing(kMargin);

  summaryLayout_ = new QGridLayout();
  summaryLayout_->setHorizontalSpacing(kMargin);
  summaryLayout_->setVerticalSpacing(2);
  summaryLayout_->setColumnStretch(1, 1);
  layout->addLayout(summaryLayout_);

  emptyLabel_ = new QLabel(QStringLiteral("No switches yet"));
  emptyLabel_->setAlignment(Qt::AlignCenter);
  QFont emptyFont = emptyLabel_->font();
  emptyFont.setPointSizeF(emptyFont.pointSizeF() * 1.4);
  emptyLabel_->setFont(emptyFont);
  emptyLabel_->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(emptyLabel_, 1);

  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->setChildrenCollapsible(false);
  plot_ = new SwitchHistoryPlot();
  splitter->addWidget(plot_);
  table_ = new QTableView();
  tableModel_ = new SwitchHistoryTableModel(table_);
  table_->setModel(tableModel_);
  configureTable(*table_);
  splitter->addWidget(table_);
  // The plot above the table: time reads best over the window's whole width.
  splitter->setSizes({kPlotHeight, kTableHeight});
  content_ = splitter;
  layout->addWidget(content_, 1);
  sizeColumns();
}

void QtSwitchHistoryWindow::sizeColumns() {
  QHeaderView* header = table_->horizontalHeader();
  header->setStretchLastSection(false);
  const QFontMetrics cells = table_->fontMetrics();
  const QFontMetrics titles = header->fontMetrics();
  for (int section = 0; section < SwitchHistoryTableModel::kColumnCount; ++section) {
    const auto column = static_cast<Column>(section);
    if (column == Column::track) {
      header->setSectionResizeMode(section, QHeaderView::Stretch);
      continue;
    }
    const QString title = tableModel_->headerData(section, Qt::Horizontal).toString();
    const int widest =
        std::max(cells.horizontalAdvance(widestText(column)), titles.horizontalAdvance(title));
    header->setSectionResizeMode(section, QHeaderView::Interactive);
    header->resizeSection(section, widest + kCellPadding);
  }
}

bool QtSwitchHistoryWindow::isVisible() const {
  return window_->isVisible();
}

void QtSwitchHistoryWindow::bringToFront() {
  follow();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

QStringList QtSwitchHistoryWindow::summaryLines() const {
  QStringList lines;
  for (const SummaryRow& row : summaryRows_) {
    lines << (row.name->text().isEmpty() ? row.value->text()
                                         : row.name->text() + QLatin1Char(' ') + row.value->text());
  }
  return lines;
}

void QtSwitchHistoryWindow::apply(const SwitchHistoryChange& change, std::uint64_t following) {
  if (!following_ || following != followings_) {
    return;
  }
  presentSummary(change.summary);
  plot_->apply(change.droppedOldest, change.added);
  tableModel_->apply(change.droppedOldest, change.added);
  const bool empty = tableModel_->rowCount() == 0;
  emptyLabel_->setVisible(empty);
  content_->setVisible(!empty);
}

void QtSwitchHistoryWindow::presentSummary(const std::vector<std::string>& lines) {
  while (summaryRows_.size() > lines.size()) {
    delete summaryRows_.back().name;
    delete summaryRows_.back().value;
    summaryRows_.pop_back();
  }
  while (summaryRows_.size() < lines.size()) {
    const int row = static_cast<int>(summaryRows_.size());
    SummaryRow added{summaryLabel(), summaryLabel()};
    QFont bold = added.name->font();
    bold.setBold(true);
    added.name->setFont(bold);
    summaryLayout_->addWidget(added.name, row, 0);
    summaryLayout_->addWidget(added.value, row, 1);
    summaryRows_.push_back(added);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // "Name: figures" reads as a name column and a figures column.
    const QString line = QString::fromStdString(lines[i]);
    const auto colon = line.indexOf(QStringLiteral(": "));
    summaryRows_[i].name->setText(colon < 0 ? QString() : line.left(colon + 1));
    summaryRows_[i].value->setText(colon < 0 ? line : line.mid(colon + 2));
  }
}

}  // namespace quorvane
