#pragma once

#include <QAbstractTableModel>
#include <deque>
#include <vector>

#include "ports/switch_record.hpp"

namespace quorvane {

/// The switch history as a table, one row a switch, newest first. Texts are made as the
/// view asks for the rows it shows, so that thousands of switches cost nothing until seen.
/// GUI thread only.
class SwitchHistoryTableModel final : public QAbstractTableModel {
 public:
  enum class Column { when, track, from, to, why, confirmed, silence, bitPerfect };
  static constexpr int kColumnCount = 8;

  explicit SwitchHistoryTableModel(QObject* parent = nullptr);

  /// Replaces the rows with `records`, given oldest first.
  void setRecords(const std::vector<SwitchRecord>& records);
  /// Lets the rows of the `droppedOldest` oldest switches go, and shows `added` (oldest
  /// first) above the newest: the rows the view shows stay as they are.
  void apply(std::size_t droppedOldest, const std::vector<SwitchRecord>& added);
  /// The switch shown in `row`.
  [[nodiscard]] const SwitchRecord& record(int row) const;

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                    int role = Qt::DisplayRole) const override;

 private:
  [[nodiscard]] static QString text(const SwitchRecord& record, Column column);
  [[nodiscard]] static QVariant toolTip(const SwitchRecord& record, Column column);
  [[nodiscard]] static QVariant foreground(const SwitchRecord& record, Column column);
  [[nodiscard]] static QVariant alignment(Column column);

  /// Oldest first.
  std::deque<SwitchRecord> records_;
};

}  // namespace quorvane
