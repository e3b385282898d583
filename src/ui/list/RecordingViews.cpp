#include "RecordingViews.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include "UiText.h"

namespace zm {

QIcon RecordingImage(int index) {
  static QIcon images[6];
  if (index < 0 || index > 5) return QIcon();
  if (!images[index].isNull()) return images[index];
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  auto lock = [&p](QColor body, QColor mark) {
    p.setPen(QPen(QColor(90, 90, 90), 1.6));
    p.setBrush(Qt::NoBrush);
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
    default: lock(QColor(220, 60, 40), QColor(255, 230, 120)); break;
  }
  p.end();
  images[index] = QIcon(pm);
  return images[index];
}

namespace {

QString HeaderStyle(const QColor& text, const QColor& back) {
  return QStringLiteral("QHeaderView::section { color: %1; background-color: %2; border: 0px;"
                        " border-right: 1px solid %3; padding-left: 3px; }")
      .arg(text.name(), back.name(), back.darker(130).name());
}

}  // namespace

// --- list -----------------------------------------------------------------

RecordingList::RecordingList(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("list1034");
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setIconSize(QSize(16, 16));
  // ID, Resolution, StartTime, Length, Estimate Size at their normal widths.
  const int strings[5] = {102, 171, 103, 170, 169};
  const int widths[5] = {180, 80, 172, 120, 120};
  QStringList headers;
  for (int s : strings) headers << UiText(s);
  setColumnCount(5);
  setHeaderLabels(headers);
  for (int i = 0; i < 5; ++i) setColumnWidth(i, widths[i]);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header()->setSectionsMovable(false);
  connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
    if (column == 0 && !m_settingChecks) m_userTicked = true;
  });
  connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    // The release that ends a double click is part of it, not a click.
    const bool skip = m_userTicked || m_inDoubleClick;
    m_userTicked = m_inDoubleClick = false;
    if (!skip && item) emit rowClicked(indexOfTopLevelItem(item));
  });
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    m_userTicked = false;
    m_inDoubleClick = true;
    if (item) emit rowDoubleClicked(indexOfTopLevelItem(item));
  });
}

void RecordingList::Fill(const SessionList& sessions, const SkinRecord& skin) {
  m_settingChecks = true;  // filling ticks nothing
  setUpdatesEnabled(false);
  clear();
  const auto& records = sessions.Records();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<int>(sessions.Rows().size()));
  int number = 0;
  for (const SessionRow& row : sessions.Rows()) {
    ++number;
    auto* item = new QTreeWidgetItem;
    QString id = QString::asprintf("%03d", number);
    if (row.image == SessionRow::kImageLocked) id += UiText(174);
    else if (row.image == SessionRow::kImageDamaged) id += UiText(175);
    item->setText(0, id);
    item->setIcon(0, RecordingImage(row.image));
    item->setText(1, QString::fromStdString(row.resolution));
    item->setText(2, QString::fromStdString(row.start));
    item->setText(3, QString::fromStdString(row.length));
    item->setText(4, QString::fromStdString(row.size));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    if (row.first >= 0 && row.first < static_cast<int>(records.size())) {
      const ListRowLook look = ListRowLookOf(records[static_cast<size_t>(row.first)], skin);
      for (int c = 0; c < 5; ++c) {
        item->setForeground(c, look.textColour);
        item->setBackground(c, look.back);
      }
    }
    items.push_back(item);
  }
  addTopLevelItems(items);
  setUpdatesEnabled(true);
  m_settingChecks = false;
}

void RecordingList::SelectRow(int row) {
  if (row < 0 || row >= topLevelItemCount()) {
    clearSelection();
    return;
  }
  QTreeWidgetItem* item = topLevelItem(row);
  setCurrentItem(item);
  item->setSelected(true);
  scrollToItem(item);
}

int RecordingList::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? -1 : indexOfTopLevelItem(selected.first());
}

std::vector<int> RecordingList::CheckedRows() const {
  std::vector<int> rows;
  for (int i = 0; i < topLevelItemCount(); ++i)
    if (topLevelItem(i)->checkState(0) == Qt::Checked) rows.push_back(i);
  return rows;
}

bool RecordingList::Checked(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  return item && item->checkState(0) == Qt::Checked;
}

void RecordingList::SetChecked(int row, bool checked) {
  m_settingChecks = true;
  if (QTreeWidgetItem* item = topLevelItem(row)) item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  m_settingChecks = false;
}

void RecordingList::UncheckAll() {
  m_settingChecks = true;
  for (int i = 0; i < topLevelItemCount(); ++i) topLevelItem(i)->setCheckState(0, Qt::Unchecked);
  m_settingChecks = false;
}

void RecordingList::mousePressEvent(QMouseEvent* e) {
  // Each press starts afresh: only a tick made by this click keeps the
  // click from choosing the row.
  m_userTicked = false;
  m_inDoubleClick = false;
  QTreeWidget::mousePressEvent(e);
}

void RecordingList::ShowUnlocked(int row) {
  QTreeWidgetItem* item = topLevelItem(row);
  if (!item) return;
  QString id = item->text(0);
  const QString locked = UiText(174);
  if (id.endsWith(locked)) id.chop(locked.size());
  item->setText(0, id);
  item->setIcon(0, RecordingImage(SessionRow::kImageNormal));
}

// --- grid -----------------------------------------------------------------

RecordingGrid::RecordingGrid(QWidget* parent) : QTableWidget(parent) {
  setObjectName("grid1033");
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setIconSize(QSize(16, 16));
  setWordWrap(false);
  setCornerButtonEnabled(false);
  horizontalHeader()->setSectionsClickable(false);
  verticalHeader()->setSectionsClickable(false);
  horizontalHeader()->setHighlightSections(false);
  verticalHeader()->setHighlightSections(false);
  horizontalHeader()->setMinimumSectionSize(8);
  verticalHeader()->setMinimumSectionSize(8);
  connect(this, &QTableWidget::cellClicked, this, [this](int row, int column) {
    emit planCellClicked(m_plan.vertical ? row + 1 : row, m_plan.vertical ? column : column + 1);
  });
  connect(this, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
    emit planCellDoubleClicked(m_plan.vertical ? row + 1 : row, m_plan.vertical ? column : column + 1);
  });
}

QTableWidgetItem* RecordingGrid::ItemAt(int row, int column) const {
  if (m_plan.vertical) return row >= 1 ? item(row - 1, column) : nullptr;
  return column >= 1 ? item(row, column - 1) : nullptr;
}

void RecordingGrid::Apply(const GridPlan& plan) {
  m_plan = plan;
  setUpdatesEnabled(false);
  clear();
  clearSelection();
  const bool v = plan.vertical;
  // The plan's header line is the table's header: row 0 above the columns
  // in vertical mode, column 0 beside the rows in horizontal mode.
  const int rows = v ? plan.rows - 1 : plan.rows;
  const int columns = v ? plan.columns : plan.columns - 1;
  setRowCount(std::max(rows, 0));
  setColumnCount(std::max(columns, 0));
  horizontalHeader()->setVisible(v);
  verticalHeader()->setVisible(!v);
  if (plan.rows == 0 || plan.columns == 0) {
    setUpdatesEnabled(true);
    return;
  }
  if (v) {
    QStringList labels;
    for (int c = 0; c < plan.columns; ++c) labels << plan.At(0, c).text;
    setHorizontalHeaderLabels(labels);
    horizontalHeader()->setFixedHeight(plan.rowHeights[0]);
    horizontalHeader()->setStyleSheet(HeaderStyle(plan.At(0, 0).textColour, plan.At(0, 0).back));
    for (int c = 0; c < plan.columns; ++c) setColumnWidth(c, plan.columnWidths[static_cast<size_t>(c)]);
    for (int r = 1; r < plan.rows; ++r) setRowHeight(r - 1, plan.rowHeights[static_cast<size_t>(r)]);
  } else {
    QStringList labels;
    for (int r = 0; r < plan.rows; ++r) labels << plan.At(r, 0).text;
    setVerticalHeaderLabels(labels);
    verticalHeader()->setFixedWidth(plan.columnWidths[0]);
    verticalHeader()->setStyleSheet(HeaderStyle(plan.At(0, 0).textColour, plan.At(0, 0).back));
    for (int c = 1; c < plan.columns; ++c) setColumnWidth(c - 1, plan.columnWidths[static_cast<size_t>(c)]);
    for (int r = 0; r < plan.rows; ++r) setRowHeight(r, plan.rowHeights[static_cast<size_t>(r)]);
  }
  for (int r = 0; r < plan.rows; ++r) {
    for (int c = 0; c < plan.columns; ++c) {
      if (v ? r == 0 : c == 0) continue;
      const GridCellLook& look = plan.At(r, c);
      auto* cell = new QTableWidgetItem(look.text);
      cell->setForeground(look.textColour);
      cell->setBackground(look.back);
      if (look.image >= 0) cell->setIcon(RecordingImage(look.image));
      Qt::ItemFlags flags = Qt::ItemIsEnabled;
      if (!plan.empty && !look.text.isEmpty()) flags |= Qt::ItemIsSelectable;
      cell->setFlags(flags);
      setItem(v ? r - 1 : r, v ? c : c - 1, cell);
    }
  }
  setUpdatesEnabled(true);
}

void RecordingGrid::FocusCell(int row, int column) {
  QTableWidgetItem* cell = ItemAt(row, column);
  if (!cell) return;
  setCurrentItem(cell);
}

void RecordingGrid::ScrollToFile(int file) {
  if (file < 0) return;
  QTableWidgetItem* cell = ItemAt(m_plan.RowOf(file), m_plan.ColumnOf(file));
  if (cell) scrollToItem(cell, QAbstractItemView::EnsureVisible);
}

}  // namespace zm
