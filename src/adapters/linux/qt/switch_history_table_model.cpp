/*
 * Presents switch records to a Qt item view, newest on top, although they are stored oldest first.
 * record() is the one place that turns a row into a position in the deque, and the row numbers
 * that apply() announces follow the same reversal, so the two must stay in step. data() checks the
 * index, finds the record and hands it to a static helper chosen by role. Each change to the
 * records sits between the matching begin and end calls, which is how attached views keep up.
 */
#include "adapters/linux/qt/switch_history_table_model.hpp"

#include <QBrush>
#include <QColor>
#include <algorithm>
#include <array>
#include <utility>

#include "adapters/linux/qt/switch_record_text.hpp"

namespace quorvane {
namespace {

// The order must be that of the Column enumerators, as a section number is used both as an index
// here and as a Column. An entry left out would be a null pointer at the end, not a compile error.
constexpr std::array<const char16_t*, SwitchHistoryTableModel::kColumnCount> kHeaders = {
    u"When", u"Track", u"From", u"To", u"Why", u"Confirmed", u"Silence", u"Bit-perfect"};

// Dark enough to read on a light row, light enough on a dark one.
const QColor kFailureColor(0xd3, 0x2f, 0x2f);
const QColor kSuccessColor(0x2e, 0x8b, 0x3e);

}  // namespace

SwitchHistoryTableModel::SwitchHistoryTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void SwitchHistoryTableModel::setRecords(const std::vector<SwitchRecord>& records) {
  // A reset makes views drop what they hold about the rows, such as selection. apply() avoids this
  // by announcing only the rows that change.
  beginResetModel();
  records_.assign(records.begin(), records.end());
  endResetModel();
}

void SwitchHistoryTableModel::apply(std::size_t droppedOldest,
                                    const std::vector<SwitchRecord>& added) {
  // Held to the number kept, so that the row range and the erase below stay within the records.
  const std::size_t dropped = std::min(droppedOldest, records_.size());
  if (dropped > 0) {
    // The oldest are the last rows.
    const int rows = static_cast<int>(records_.size());
    // Announced before the erase, with numbers from the old count: dropping 2 of 5 records removes
    // rows 3 and 4, while the erase takes them from the front of the deque.
    beginRemoveRows(QModelIndex(), rows - static_cast<int>(dropped), rows - 1);
    records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(dropped));
    endRemoveRows();
  }
  if (!added.empty()) {
    // Records appended at the back appear as rows from 0 on, because rows count from the newest.
    // Qt moves the existing rows down, so a selected switch stays selected. An empty addition is
    // skipped, as its last row would be -1.
    beginInsertRows(QModelIndex(), 0, static_cast<int>(added.size()) - 1);
    records_.insert(records_.end(), added.begin(), added.end());
    endInsertRows();
  }
}

const SwitchRecord& SwitchHistoryTableModel::record(int row) const {
  // Of 5 records, row 0 is index 4 and row 4 is index 0. A row outside the table gives an index
  // past the end, for which at() throws.
  return records_.at(records_.size() - 1 - static_cast<std::size_t>(row));
}

int SwitchHistoryTableModel::rowCount(const QModelIndex& parent) const {
  // Rows have no children, so a valid parent has to answer 0; otherwise a view could take the
  // table for a tree.
  return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

int SwitchHistoryTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant SwitchHistoryTableModel::data(const QModelIndex& index, int role) const {
  // Turns away an index that is invalid, out of range or from another model before its row and
  // column are used for the lookup.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
    return {};
  }
  const SwitchRecord& shown = record(index.row());
  const auto column = static_cast<Column>(index.column());
  switch (role) {
    case Qt::DisplayRole:
      return text(shown, column);
    case Qt::ToolTipRole:
      return toolTip(shown, column);
    case Qt::ForegroundRole:
      return foreground(shown, column);
    case Qt::TextAlignmentRole:
      // A failure is words, read from their start; figures line up on their units.
      return column == Column::confirmed && shown.failure ? alignment(Column::why)
                                                          : alignment(column);
    default:
      return {};
  }
}

QVariant SwitchHistoryTableModel::headerData(int section, Qt::Orientation orientation,
                                             int role) const {
  // Row headers and sections out of range are left to the base class, which numbers the rows by
  // default; past this point the section is a valid index into kHeaders.
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  if (role == Qt::DisplayRole) {
    return QString::fromUtf16(kHeaders.at(static_cast<std::size_t>(section)));
  }
  if (role == Qt::TextAlignmentRole) {
    // The same rule as for the cells, so that a title stands over its column's text.
    return alignment(static_cast<Column>(section));
  }
  return {};
}

QString SwitchHistoryTableModel::text(const SwitchRecord& record, Column column) {
  switch (column) {
    case Column::when:
      return SwitchRecordText::when(record.at);
    case Column::track:
      return SwitchRecordText::track(record);
    case Column::from:
      return SwitchRecordText::format(record.from);
    case Column::to:
      return SwitchRecordText::format(record.to);
    case Column::why:
      return QString::fromUtf8(reasonWords(record.reason));
    case Column::confirmed:
      return SwitchRecordText::confirmed(record);
    case Column::silence:
      return SwitchRecordText::silence(record);
    case Column::bitPerfect:
      return SwitchRecordText::bitPerfect(record);
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here. With no
  // default case, a compiler can warn when a new column is not handled.
  return {};
}

QVariant SwitchHistoryTableModel::toolTip(const SwitchRecord& record, Column column) {
  // The cells that may be cut short show themselves whole on hover; the track also gives
  // its artist and album, which the key holds.
  if (column == Column::track && !record.trackKey.empty()) {
    return QString::fromStdString(record.trackKey);
  }
  if (column == Column::confirmed && record.failure) {
    return QString::fromStdString(*record.failure);
  }
  return {};
}

QVariant SwitchHistoryTableModel::foreground(const SwitchRecord& record, Column column) {
  if (column == Column::confirmed && record.failure) {
    return QBrush(kFailureColor);
  }
  // The first test asks whether the answer is known at all, the second what it is. An unknown one
  // gets no brush and keeps the view's ordinary text colour.
  if (column == Column::bitPerfect && record.bitPerfect) {
    return QBrush(*record.bitPerfect ? kSuccessColor : kFailureColor);
  }
  return {};
}

QVariant SwitchHistoryTableModel::alignment(Column column) {
  switch (column) {
    case Column::confirmed:
    case Column::silence:
      // Cast to int so that the variant holds a plain number, a form item views accept for the
      // alignment role.
      return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
    case Column::bitPerfect:
      return static_cast<int>(Qt::AlignCenter);
    default:
      return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
  }
}

}  // namespace quorvane
