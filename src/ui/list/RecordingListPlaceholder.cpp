/*
 * Builds an empty list and an empty grid, sets up their headers, selection and editing, and hands
 * them to the given parent, which owns them.
 */
#include "RecordingListPlaceholder.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QTreeWidget>

#include "UiText.h"

namespace zm {

QTreeWidget* MakeRecordingList(QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName("list1034");
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  // ID, Resolution, StartTime, Length, Estimate Size.
  const int strings[5] = {102, 171, 103, 170, 169};
  // Widths go by position with the text numbers above, so both arrays must keep the same order and
  // length. RecordingModel::headerData uses the same text numbers in the same order.
  const int widths[5] = {180, 80, 172, 120, 120};
  QStringList headers;
  for (int s : strings) headers << UiText(s);
  list->setColumnCount(5);
  list->setHeaderLabels(headers);
  for (int i = 0; i < 5; ++i) list->setColumnWidth(i, widths[i]);
  list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return list;
}

QTableWidget* MakeRecordingGrid(QWidget* parent) {
  auto* grid = new QTableWidget(parent);
  grid->setObjectName("grid1033");
  // Cells are for reading only; without this a double click would open an editor.
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->verticalHeader()->hide();
  return grid;
}

}  // namespace zm
