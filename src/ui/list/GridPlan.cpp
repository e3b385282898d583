#include "GridPlan.h"

#include <algorithm>

#include "UiText.h"

namespace zm {
namespace {

constexpr int kHeaderRowHeight = 21;
constexpr int kRowHeight = 24;
const QColor kGrey(128, 128, 128);
const QColor kWhite(255, 255, 255);

}  // namespace

// The header cell is counted: height 100 gives 77 / 24 = 3, plus 1 = 4. From height 0 upwards the
// result is at least 1.
int GridCellsThatFit(int height) { return (height - 23) / 24 + 1; }

int WrappedGridIndex(int value, int lineCount) {
  // A count of 1 has to leave here, as the modulo below would divide by zero. With 5 lines, value
  // 4 stays 4 and 5 becomes 5 % 4 = 1, the first recording.
  if (lineCount <= 1 || value < lineCount) return value;
  return value % (lineCount - 1);
}

ListRowLook ListRowLookOf(const GridFileRec& first, const SkinRecord& skin) {
  // Locked goes before damaged when a recording is both, as in GridRecordingCellLook.
  if (first.Locked()) return {skin.lockedText, skin.lockedBack};
  if (first.damaged) return {skin.damagedText, skin.damagedBack};
  return {skin.listText, kWhite};
}

GridCellLook GridRecordingCellLook(const GridFileRec& r, const GridCellTexts& t, bool vertical, int line,
                                   const SkinRecord& skin) {
  GridCellLook c;
  c.text = QString::fromStdString(line == 0 ? t.id : t.dateTime);
  // The horizontal ID line returns early, so a lock or damage shows only on the date line there;
  // in vertical mode both lines take the colours.
  if (!vertical && line == 0) {
    c.textColour = kWhite;
    c.back = kGrey;
    return c;
  }
  c.textColour = vertical ? skin.listText : kGrey;
  c.back = kWhite;
  if (r.Locked()) {
    c.textColour = skin.lockedText;
    c.back = skin.lockedBack;
    if (line == 1) c.image = t.image;
  } else if (r.damaged) {
    c.textColour = skin.damagedText;
    c.back = skin.damagedBack;
    if (line == 1) c.image = kGridImageDamaged;
  }
  return c;
}

GridPlan MakeGridPlan(const std::vector<GridFileRec>& records, bool vertical, QSize size, const SkinRecord& skin) {
  GridPlan plan;
  plan.vertical = vertical;
  plan.empty = records.empty();
  const int lastFile = static_cast<int>(records.size()) - 1;
  const int fit = GridCellsThatFit(size.height());
  // One header line plus one line per recording, at least what fits.
  const int n = plan.empty ? fit : std::max(fit, lastFile + 2);
  plan.rows = vertical ? n : 2;
  plan.columns = vertical ? 2 : n;
  plan.fixedRows = 1;
  plan.fixedColumns = vertical ? 0 : 1;

  if (vertical) {
    plan.columnWidths = {50, size.width() >= 11 ? size.width() - 72 : 50};
    plan.rowHeights.assign(static_cast<size_t>(n), kRowHeight);
    plan.rowHeights[0] = kHeaderRowHeight;
  } else {
    // Up to 10 recordings share 800 pixels: 4 get 200 each, 3 get 266. The lastFile test keeps an
    // empty list from dividing by zero and gives it 80.
    const int width = lastFile + 1 <= 10 && lastFile >= 0 ? 800 / (lastFile + 1) : 80;
    plan.columnWidths.assign(static_cast<size_t>(n), width);
    plan.columnWidths[0] = 44;
    plan.rowHeights = {kHeaderRowHeight, kRowHeight};
  }

  plan.cells.assign(static_cast<size_t>(plan.rows * plan.columns), GridCellLook());
  const std::vector<GridCellTexts> labels = GridCellLabels(records, vertical);
  // Maps a line and an index along it to the row-major order that GridPlan::At reads: in vertical
  // mode a row holds both lines, in horizontal mode a row is one line of n cells.
  auto cell = [&](int line, int i) -> GridCellLook& {
    return vertical ? plan.cells[static_cast<size_t>(i * 2 + line)] : plan.cells[static_cast<size_t>(line * n + i)];
  };
  for (int line = 0; line < 2; ++line) {
    for (int i = 0; i < n; ++i) {
      GridCellLook& c = cell(line, i);
      const bool header = vertical ? i == 0 : (i == 0 || line == 0);
      if (header) {
        c.textColour = vertical ? skin.gridHeaderText : kWhite;
        c.back = vertical ? skin.gridHeaderBack : kGrey;
      } else {
        c.textColour = vertical ? skin.listText : kGrey;
        c.back = kWhite;
      }
      if (i == 0) {
        if (line == 0) c.text = UiText(453);
        else if (vertical) c.text = UiText(440);
        continue;
      }
      // Cells after the last recording keep the base look with no text and no image.
      if (plan.empty || i > lastFile + 1) continue;
      const size_t file = static_cast<size_t>(i - 1);
      c = GridRecordingCellLook(records[file], labels[file], vertical, line, skin);
    }
  }
  return plan;
}

}  // namespace zm
