// The recordings of the open source as one item model for the recording
// list and the recording grid: one top-level row per session row (a group)
// with the list's five columns, and under each group one row per recording
// with the grid's two lines (0 the ID, 1 the date and time). Everything is
// a copy of the session list taken at Reset; the views and the window read
// checks, locks and damage from the roles here, never from a shown text.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QString>
#include <vector>

#include "GridLabels.h"
#include "SessionList.h"
#include "SkinRecord.h"

namespace zm {

// The 16 x 16 pictures of the list and the grid: 0 a recording, 1 locked,
// 2 damaged, 3 locked by hand, 4 locked by an event, 5 locked both ways.
// Null for another index.
QIcon RecordingImage(int index);

class RecordingModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Role {
    LockedRole = Qt::UserRole + 1,  // bool
    LockKindRole,                   // int, a LockKind
    DamagedRole,                    // bool
    GroupRole,                      // int: the list row (group) of the row
    FileRole,                       // int: the recording (0-based); a group's first one
    FileCountRole,                  // int: recordings of a group, 1 for a recording
    ImageRole,                      // int: the picture (RecordingImage), -1 for none
    VerticalTextRole,               // recording rows: the grid's text of the line in vertical mode
    HorizontalTextRole,             // recording rows: the same in horizontal mode
  };
  // How a recording (or a group: any of its recordings) is locked: the lock
  // bits 0x02 (by hand) and 0x08 (by an event), as the pictures 3, 4 and 5
  // show.
  enum LockKind { kNotLocked = 0, kLockedByHand = 1, kLockedByEvent = 2, kLockedBoth = 3 };
  static constexpr int kListColumns = 5;
  static constexpr int kGridLines = 2;

  explicit RecordingModel(QObject* parent = nullptr);

  // Takes a copy of `sessions`' rows and recordings; every check cleared.
  void Reset(const SessionList& sessions, const SkinRecord& skin);
  void Clear();

  int GroupCount() const { return static_cast<int>(m_groups.size()); }
  int FileCount() const { return static_cast<int>(m_files.size()); }
  const SkinRecord& Skin() const { return m_skin; }
  // Recording `file`'s record and grid texts; null for a recording the
  // model does not have.
  const GridFileRec* Recording(int file) const;
  const GridCellTexts* CellTexts(int file, bool vertical) const;

  // Group `row` (column `column`) and recording `file` (line `line`);
  // invalid when not there.
  QModelIndex GroupIndex(int row, int column = 0) const;
  QModelIndex FileIndex(int file, int line = 0) const;

  bool Checked(int row) const;
  std::vector<int> CheckedRows() const;  // in order
  void SetChecked(int row, bool checked);
  void UncheckAll();
  // A group is locked while any of its recordings is.
  bool Locked(int row) const;
  // Group `row`, or recording `file`, shown unlocked: its lock bits are
  // cleared here (the window clears the session list's own).
  void SetUnlocked(int row);
  void SetFileUnlocked(int file);

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  static LockKind LockKindOf(uint8_t flags);

 signals:
  // A check box was ticked or unticked through a view (a user's click or
  // key), not by the setters above.
  void checkedByView(int row, bool checked);

 private:
  struct Group {
    SessionRow row;
    QString number;  // "%03d"
    bool checked = false;
  };
  QVariant GroupData(int row, int column, int role) const;
  QVariant FileData(int file, int line, int role) const;
  uint8_t GroupLockBits(int row) const;
  // The recordings' grid texts after a change of their lock bits.
  void RelabelAndNotify(int firstFile, int count);

  std::vector<Group> m_groups;
  std::vector<GridFileRec> m_files;
  // The grid texts of each orientation, made when first asked for (the
  // window shows one).
  mutable std::vector<GridCellTexts> m_texts[2];  // 0 horizontal, 1 vertical
  mutable bool m_textsMade[2] = {false, false};
  SkinRecord m_skin;
};

}  // namespace zm
