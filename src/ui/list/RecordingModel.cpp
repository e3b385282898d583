/*
 * Holds recordings and their groups as a two-level tree for Qt views, with group rows on top and
 * each group's recordings below. Reset copies both from a SessionList; after that, lock flags and
 * check marks change in place and are announced with dataChanged. A group's lock state, colours
 * and icon are worked out from its recordings' flags at each request, so an unlock only has to
 * clear flags and notify. Cell texts are made on first use for each orientation and dropped when
 * flags change, so pointers from CellTexts should not be kept.
 */
#include "RecordingModel.h"

#include <QBrush>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "GridPlan.h"
#include "UiText.h"

namespace zm {

// Each picture is drawn at its first request and then kept for the life of the program. Drawing
// uses QPixmap, so call this on the GUI thread once the application object exists. An index
// outside 0 to 5 gives a null icon.
QIcon RecordingImage(int index) {
  static QIcon images[6];
  if (index < 0 || index > 5) return QIcon();
  if (!images[index].isNull()) return images[index];
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Draws a padlock; an invalid mark colour leaves out the dot on the body, which is what tells
  // image 1 from image 3.
  auto lock = [&p](QColor body, QColor mark) {
    p.setPen(QPen(QColor(90, 90, 90), 1.6));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, so this is the upper half of the ellipse. It
    // ends at y 5.5, where the two short lines take over down to the body at 7.5.
    p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
    p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
    p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
    p.setPen(QPen(body.darker(150), 1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(2.5, 7.5, 11, 7.5), 1.5, 1.5);
    if (mark.isValid()) {
      p.setPen(Qt::NoPen);
      p.setBrush(mark);
      p.drawEllipse(QPointF(8, 11.2), 1.8, 1.8);
    }
  };
  switch (index) {
    case 0: {  // a strip of film
      p.setPen(QPen(QColor(40, 60, 110), 1));
      p.setBrush(QColor(70, 100, 170));
      p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 1.5, 1.5);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      // Gives x = 3, 6, 9 and 12, so four holes along each edge.
      for (int x = 3; x <= 12; x += 3) {
        p.drawRect(QRectF(x, 4.5, 1.5, 1.5));
        p.drawRect(QRectF(x, 10, 1.5, 1.5));
      }
      break;
    }
    case 1: lock(QColor(230, 180, 40), QColor()); break;
    case 2: {  // a cracked frame
      p.setPen(QPen(QColor(190, 30, 30), 1));
      p.setBrush(QColor(250, 220, 220));
      p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 1.5, 1.5);
      p.setPen(QPen(QColor(190, 30, 30), 2));
      p.drawLine(QPointF(4, 5), QPointF(12, 11));
      p.drawLine(QPointF(12, 5), QPointF(4, 11));
      break;
    }
    case 3: lock(QColor(230, 180, 40), QColor(60, 60, 60)); break;
    case 4: lock(QColor(240, 120, 40), QColor(255, 255, 255)); break;
    // Only index 5 gets here, as the range was tested at the top.
    default: lock(QColor(220, 60, 40), QColor(255, 230, 120)); break;
  }
  // The painter has to let go of the pixmap before it is copied into the icon.
  p.end();
  images[index] = QIcon(pm);
  return images[index];
}

namespace {

// Internal ids: 0 for a group row, group + 1 for a recording row under it.
constexpr quintptr kGroupId = 0;

}  // namespace

RecordingModel::RecordingModel(QObject* parent) : QAbstractItemModel(parent) {}

// Looks at two bits and ignores the rest: 0x0A has both and gives kLockedBoth, 0x02 alone
// kLockedByHand, 0x08 alone kLockedByEvent.
RecordingModel::LockKind RecordingModel::LockKindOf(uint8_t flags) {
  const bool hand = (flags & 0x02) != 0, event = (flags & 0x08) != 0;
  if (hand && event) return kLockedBoth;
  if (hand) return kLockedByHand;
  return event ? kLockedByEvent : kNotLocked;
}

void RecordingModel::Reset(const SessionList& sessions, const SkinRecord& skin) {
  // Views must not read the model between this call and endResetModel, while files and groups do
  // not match yet.
  beginResetModel();
  m_skin = skin;
  m_files = sessions.Records();
  m_groups.clear();
  m_groups.reserve(sessions.Rows().size());
  const int files = static_cast<int>(m_files.size());
  int number = 0;
  for (const SessionRow& row : sessions.Rows()) {
    Group g;
    g.row = row;
    // A row's recordings are the ones the model has.
    g.row.first = std::clamp(row.first, 0, files);
    // Needs the clamped first from the line above. With 10 files, a row with first 8 and count 5
    // is cut to count 2. GroupLockBits and SetUnlocked index m_files without a check and depend on
    // this.
    g.row.count = std::clamp(row.count, 0, files - g.row.first);
    // Numbers follow the order of the rows and start at 001 after each reset.
    g.number = QString::asprintf("%03d", ++number);
    m_groups.push_back(std::move(g));
  }
  m_textsMade[0] = m_textsMade[1] = false;
  endResetModel();
}

// Keeps the skin; the check marks go with the groups.
void RecordingModel::Clear() { Reset(SessionList(), m_skin); }

const GridFileRec* RecordingModel::Recording(int file) const {
  return file >= 0 && file < FileCount() ? &m_files[static_cast<size_t>(file)] : nullptr;
}

const GridCellTexts* RecordingModel::CellTexts(int file, bool vertical) const {
  auto& texts = m_texts[vertical ? 1 : 0];
  // Labels are made for all files at once, then served from the cache until Reset or an unlock
  // clears the flag for this orientation.
  if (!m_textsMade[vertical ? 1 : 0]) {
    texts = GridCellLabels(m_files, vertical);
    m_textsMade[vertical ? 1 : 0] = true;
  }
  return file >= 0 && static_cast<size_t>(file) < texts.size() ? &texts[static_cast<size_t>(file)] : nullptr;
}

QModelIndex RecordingModel::GroupIndex(int row, int column) const { return index(row, column); }

QModelIndex RecordingModel::FileIndex(int file, int line) const {
  const GridFileRec* r = Recording(file);
  if (!r || r->group < 0 || r->group >= GroupCount()) return QModelIndex();
  const SessionRow& row = m_groups[static_cast<size_t>(r->group)].row;
  // A group's recordings lie next to each other in m_files, so file 7 in a group starting at 5 is
  // row 2. A file outside the group's range gives an invalid index.
  return index(file - row.first, line, GroupIndex(r->group));
}

bool RecordingModel::Checked(int row) const {
  return row >= 0 && row < GroupCount() && m_groups[static_cast<size_t>(row)].checked;
}

std::vector<int> RecordingModel::CheckedRows() const {
  std::vector<int> rows;
  for (int i = 0; i < GroupCount(); ++i)
    if (m_groups[static_cast<size_t>(i)].checked) rows.push_back(i);
  return rows;
}

void RecordingModel::SetChecked(int row, bool checked) {
  // An unchanged state sends no signal. The range tests must stay ahead of the access to m_groups.
  if (row < 0 || row >= GroupCount() || m_groups[static_cast<size_t>(row)].checked == checked) return;
  m_groups[static_cast<size_t>(row)].checked = checked;
  const QModelIndex at = GroupIndex(row);
  // checkedByView is not sent from here; it is kept for changes that come through setData.
  emit dataChanged(at, at, {Qt::CheckStateRole});
}

void RecordingModel::UncheckAll() {
  for (int row = 0; row < GroupCount(); ++row) SetChecked(row, false);
}

// The row is not checked here, so callers must pass an existing one. Flags are combined over the
// group: one recording with 0x02 and another with 0x08 add up to 0x0A before the mask drops bits
// that are not lock bits.
uint8_t RecordingModel::GroupLockBits(int row) const {
  const SessionRow& s = m_groups[static_cast<size_t>(row)].row;
  uint8_t bits = 0;
  for (int f = s.first; f < s.first + s.count; ++f) bits |= m_files[static_cast<size_t>(f)].flags;
  return bits & GridFileRec::kLockMask;
}

bool RecordingModel::Locked(int row) const { return row >= 0 && row < GroupCount() && GroupLockBits(row) != 0; }

// Clears the whole flags byte of each recording in the group, in the model's own copy.
void RecordingModel::SetUnlocked(int row) {
  if (row < 0 || row >= GroupCount()) return;
  const SessionRow& s = m_groups[static_cast<size_t>(row)].row;
  for (int f = s.first; f < s.first + s.count; ++f) m_files[static_cast<size_t>(f)].flags = 0;
  RelabelAndNotify(s.first, s.count);
}

// The group row may still show as locked afterwards if another of its recordings is.
void RecordingModel::SetFileUnlocked(int file) {
  if (!Recording(file)) return;
  m_files[static_cast<size_t>(file)].flags = 0;
  RelabelAndNotify(file, 1);
}

// The cached texts are dropped before the first signal, since a view may ask for the new text
// while it handles dataChanged.
void RecordingModel::RelabelAndNotify(int firstFile, int count) {
  // The vertical date text makes room for a picture only when there is one.
  m_textsMade[0] = m_textsMade[1] = false;
  for (int f = firstFile; f < firstFile + count; ++f) {
    const QModelIndex at = FileIndex(f);
    // A recording whose group does not exist has no row, so there is nothing to announce.
    if (!at.isValid()) continue;
    emit dataChanged(at, at.siblingAtColumn(kGridLines - 1));
    const QModelIndex group = at.parent();
    // The group row is announced as well, because its icon, text and colours derive from the flags
    // of its recordings.
    emit dataChanged(group, group.siblingAtColumn(kListColumns - 1));
  }
}

QModelIndex RecordingModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0) return QModelIndex();
  if (!parent.isValid()) {
    if (row >= GroupCount() || column >= kListColumns) return QModelIndex();
    return createIndex(row, column, kGroupId);
  }
  // Only column 0 of a group row has children, the usual Qt convention; rowCount follows the same
  // rule and has to agree.
  if (parent.internalId() != kGroupId || parent.column() != 0) return QModelIndex();
  const int group = parent.row();
  if (group >= GroupCount() || row >= m_groups[static_cast<size_t>(group)].row.count || column >= kGridLines)
    return QModelIndex();
  // The id carries the parent: recordings of group 2 get id 3, and parent() takes the 1 off again.
  // The added 1 keeps group 0's recordings apart from kGroupId.
  return createIndex(row, column, static_cast<quintptr>(group) + 1);
}

QModelIndex RecordingModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == kGroupId) return QModelIndex();
  // The parent is given in column 0, the one index() accepts as a parent.
  return createIndex(static_cast<int>(child.internalId() - 1), 0, kGroupId);
}

int RecordingModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return GroupCount();
  if (parent.internalId() != kGroupId || parent.column() != 0 || parent.row() >= GroupCount()) return 0;
  return m_groups[static_cast<size_t>(parent.row())].row.count;
}

int RecordingModel::columnCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return kListColumns;
  return parent.internalId() == kGroupId ? kGridLines : 0;
}

QVariant RecordingModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  if (index.internalId() == kGroupId) {
    if (index.row() >= GroupCount()) return QVariant();
    return GroupData(index.row(), index.column(), role);
  }
  const int group = static_cast<int>(index.internalId() - 1);
  if (group >= GroupCount()) return QVariant();
  // The row counts within the group: row 2 of a group starting at file 5 is file 7.
  return FileData(m_groups[static_cast<size_t>(group)].row.first + index.row(), index.column(), role);
}

QVariant RecordingModel::GroupData(int row, int column, int role) const {
  // A view asks for many roles per cell and paint: the others cost nothing.
  if (role < Qt::UserRole && role != Qt::DisplayRole && role != Qt::DecorationRole && role != Qt::CheckStateRole &&
      role != Qt::ForegroundRole && role != Qt::BackgroundRole)
    return QVariant();
  const Group& g = m_groups[static_cast<size_t>(row)];
  const SessionRow& s = g.row;
  // Null for a group without recordings, which then has no colours of its own and does not count
  // as damaged.
  const GridFileRec* first = s.count > 0 ? Recording(s.first) : nullptr;
  const uint8_t lockBits = GroupLockBits(row);
  const bool locked = lockBits != 0;
  const bool damagedRow = s.image == SessionRow::kImageDamaged;
  // Locked hides damaged, in the icon as in the text after the number.
  const int image = locked ? SessionRow::kImageLocked : damagedRow ? SessionRow::kImageDamaged : SessionRow::kImageNormal;
  switch (role) {
    case Qt::DisplayRole:
      switch (column) {
        case 0: return g.number + (locked ? UiText(174) : damagedRow ? UiText(175) : QString());
        case 1: return QString::fromStdString(s.resolution);
        case 2: return QString::fromStdString(s.start);
        case 3: return QString::fromStdString(s.length);
        case 4: return QString::fromStdString(s.size);
        default: return QVariant();
      }
    case Qt::DecorationRole: return column == 0 ? QVariant(RecordingImage(image)) : QVariant();
    case Qt::CheckStateRole: return column == 0 ? QVariant(g.checked ? Qt::Checked : Qt::Unchecked) : QVariant();
    case Qt::ForegroundRole:
    case Qt::BackgroundRole: {
      if (!first) return QVariant();
      // A copy of the first recording gets the lock bits of the whole group, so the row is
      // coloured as locked even if only a later recording is.
      GridFileRec now = *first;
      now.flags = lockBits;
      const ListRowLook look = ListRowLookOf(now, m_skin);
      return QBrush(role == Qt::ForegroundRole ? look.textColour : look.back);
    }
    case LockedRole: return locked;
    case LockKindRole: return static_cast<int>(LockKindOf(lockBits));
    // Goes by the first recording alone, while the icon and the text follow the image of the
    // session row.
    case DamagedRole: return first && first->damaged != 0;
    case GroupRole: return row;
    // For a group this is its first file; together with FileCountRole it gives the range the row
    // covers.
    case FileRole: return s.first;
    case FileCountRole: return s.count;
    case ImageRole: return image;
    default: return QVariant();
  }
}

QVariant RecordingModel::FileData(int file, int line, int role) const {
  const GridFileRec* r = Recording(file);
  // The vertical texts are needed for the plain text and for the look, so they are fetched up
  // front; the horizontal ones are made only if their role is asked for.
  const GridCellTexts* vertical = CellTexts(file, true);
  if (!r || !vertical) return QVariant();
  auto text = [line](const GridCellTexts* t) { return QString::fromStdString(line == 0 ? t->id : t->dateTime); };
  switch (role) {
    case Qt::DisplayRole:
    case VerticalTextRole: return text(vertical);
    case HorizontalTextRole: {
      const GridCellTexts* horizontal = CellTexts(file, false);
      return horizontal ? text(horizontal) : QVariant();
    }
    case Qt::ForegroundRole:
    case Qt::BackgroundRole:
    case Qt::DecorationRole: {
      // As the vertical grid shows the recording.
      const GridCellLook look = GridRecordingCellLook(*r, *vertical, true, line, m_skin);
      if (role == Qt::DecorationRole) return look.image >= 0 ? QVariant(RecordingImage(look.image)) : QVariant();
      return QBrush(role == Qt::ForegroundRole ? look.textColour : look.back);
    }
    case LockedRole: return r->Locked();
    case LockKindRole: return static_cast<int>(LockKindOf(r->flags));
    case DamagedRole: return r->damaged != 0;
    case GroupRole: return r->group;
    case FileRole: return file;
    case FileCountRole: return 1;
    case ImageRole: return GridImageIndex(*r);
    default: return QVariant();
  }
}

bool RecordingModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Only a group's check box can be changed through a view.
  if (role != Qt::CheckStateRole || !index.isValid() || index.internalId() != kGroupId || index.column() != 0 ||
      index.row() >= GroupCount())
    return false;
  // A partly checked value counts as unchecked.
  const bool checked = value.toInt() == Qt::Checked;
  Group& g = m_groups[static_cast<size_t>(index.row())];
  if (g.checked != checked) {
    g.checked = checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
  }
  // Sent even if the state was already the same, and after dataChanged, so a listener that reads
  // Checked() finds the new state.
  emit checkedByView(index.row(), checked);
  return true;
}

Qt::ItemFlags RecordingModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Must match setData, which accepts a check only in column 0 of a group row.
  if (index.internalId() == kGroupId && index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant RecordingModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // ID, Resolution, StartTime, Length, Estimate Size.
  static const int kStrings[kListColumns] = {102, 171, 103, 170, 169};
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kListColumns)
    return QVariant();
  // The order of the text numbers must follow the columns that GroupData fills.
  return UiText(kStrings[section]);
}

}  // namespace zm
