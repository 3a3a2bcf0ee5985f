#pragma once

#include <QStringList>
#include <memory>
#include <vector>

#include "ports/status_item.hpp"
#include "ports/switch_history_model.hpp"
#include "runtime/subscription.hpp"

class QLabel;
class QTableView;
class QGridLayout;
class QWidget;

namespace quorvane {

class SwitchHistoryPlot;
class SwitchHistoryTableModel;

/// The switch history window: the history's figures at the top, then a plot of the
/// device's rate and of the silence per switch above a table of the switches, newest
/// first; "No switches yet" in their place while there are none. It follows the model while
/// it is shown: hidden, it lets go of the records and of the model (a tray runs for months
/// with the window closed). Built and shown on creation; closing it hides it, and
/// bringToFront shows it again, with the history as it is then. GUI thread only.
class QtSwitchHistoryWindow final : public FloatingWindow {
 public:
  static constexpr int kWidth = 900;
  static constexpr int kHeight = 600;

  /// Builds the window over `history`, centres it on its screen, shows it and activates it.
  explicit QtSwitchHistoryWindow(std::shared_ptr<SwitchHistoryModel> history);
  ~QtSwitchHistoryWindow() override;

  [[nodiscard]] bool isVisible() const override;
  /// Shows the window, raises it and asks the window manager to activate it.
  void bringToFront() override;

  [[nodiscard]] QWidget* window() const { return window_.get(); }
  /// The figures shown, a line each, as the history gave them.
  [[nodiscard]] QStringList summaryLines() const;
  [[nodiscard]] QLabel* emptyLabel() const { return emptyLabel_; }
  [[nodiscard]] SwitchHistoryPlot* plot() const { return plot_; }
  [[nodiscard]] QTableView* table() const { return table_; }

 private:
  void buildContent();
  void sizeColumns();
  /// Applies a change of the following numbered `following` (a change handed over from
  /// another thread may arrive after the window stopped following, or follows anew).
  void apply(const SwitchHistoryChange& change, std::uint64_t following);
  /// Follows the history from now (the whole of it first), unless it does already.
  void follow();
  /// Stops following and lets go of the records shown.
  void forget();
  void presentSummary(const std::vector<std::string>& lines);

  std::shared_ptr<SwitchHistoryModel> history_;
  std::unique_ptr<QWidget> window_;
  /// Whether it follows the history (it is shown).
  bool following_ = false;
  /// Which following it is, counted from 1.
  std::uint64_t followings_ = 0;
  // Owned by the window's widget tree.
  QGridLayout* summaryLayout_ = nullptr;
  /// A line of the figures: its name ("Switches:") and its figures ("5 (1 failed)").
  struct SummaryRow {
    QLabel* name = nullptr;
    QLabel* value = nullptr;
  };
  std::vector<SummaryRow> summaryRows_;
  QLabel* emptyLabel_ = nullptr;
  QWidget* content_ = nullptr;
  SwitchHistoryPlot* plot_ = nullptr;
  QTableView* table_ = nullptr;
  SwitchHistoryTableModel* tableModel_ = nullptr;
  /// Last: it ends first, before anything its deliveries touch.
  Subscription subscription_;
};

}  // namespace quorvane
