#pragma once

#include <QAbstractTableModel>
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
  void setRecords(std::vector<SwitchRecord> records);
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

  std::vector<SwitchRecord> records_;
};

}  // namespace quorvane
