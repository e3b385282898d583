// What the recording grid and list show for a set of recordings: every
// cell's text, colours and image, the column widths and row heights, and
// the colours of the list rows. Pure: the views apply it.
#pragma once

#include <QColor>
#include <QSize>
#include <QString>
#include <vector>

#include "GridFileRec.h"
#include "GridLabels.h"
#include "SessionRow.h"
#include "SkinRecord.h"

namespace zm {

struct GridCellLook {
  QString text;
  QColor textColour;
  QColor back;
  int image = -1;  // index in the image strip, -1 for none
};

struct GridPlan {
  bool vertical = true;
  bool empty = true;  // nothing loaded
  int rows = 0, columns = 0;
  int fixedRows = 1, fixedColumns = 0;
  std::vector<int> columnWidths;  // one per column
  std::vector<int> rowHeights;    // one per row
  std::vector<GridCellLook> cells;  // row-major, rows x columns

  const GridCellLook& At(int row, int column) const { return cells[static_cast<size_t>(row * columns + column)]; }
  // The cell of recording `file` (0-based) in the data line.
  int RowOf(int file) const { return vertical ? file + 1 : 1; }
  int ColumnOf(int file) const { return vertical ? 1 : file + 1; }
};

// Cells that fit a grid `height` pixels high: (height - 23) / 24 + 1.
int GridCellsThatFit(int height);

// The look of line `line` (0 the ID, 1 the date and time) of recording
// `r`'s cell, `t` being its texts for the orientation: in horizontal mode
// the ID line is header-coloured; the date and time line of a locked or
// damaged recording has its colours and picture.
GridCellLook GridRecordingCellLook(const GridFileRec& r, const GridCellTexts& t, bool vertical, int line,
                                   const SkinRecord& skin);

// The grid for `records` in a grid window of `size`.
GridPlan MakeGridPlan(const std::vector<GridFileRec>& records, bool vertical, QSize size, const SkinRecord& skin);

// Text and background colours of a list row by its first recording.
struct ListRowLook {
  QColor textColour;
  QColor back;
};
ListRowLook ListRowLookOf(const GridFileRec& first, const SkinRecord& skin);

// The next current recording index (1-based) after `value` when it reaches
// the grid's line count (rows in vertical mode, columns in horizontal
// mode): value modulo (count - 1) at and beyond the count, else unchanged.
int WrappedGridIndex(int value, int lineCount);

}  // namespace zm
