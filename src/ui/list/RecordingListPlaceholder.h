// The recording list (1034) and grid (1033) as the window shows them before
// a source is listed in them: the list with its five columns, both empty.
#pragma once

class QTreeWidget;
class QTableWidget;
class QWidget;

namespace zm {

QTreeWidget* MakeRecordingList(QWidget* parent);
QTableWidget* MakeRecordingGrid(QWidget* parent);

}  // namespace zm
