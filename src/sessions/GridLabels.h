// Texts and images of the recording grid's data cells: one entry per
// recording, for the ID line and the date/time line. The header cells and
// the cell colours belong to the view.
#pragma once

#include <string>
#include <vector>

#include "GridFileRec.h"

namespace zm {

// Images of the grid's image strip.
enum GridImage : int {
  kGridImageNormal = 0,
  kGridImageLocked = 1,
  kGridImageDamaged = 2,
  kGridImageLock02 = 3,    // locked with bit 0x02 only
  kGridImageLock08 = 4,    // locked with bit 0x08 only
  kGridImageLockBoth = 5,  // locked with both bits
};

struct GridCellTexts {
  std::string id;        // vertical "G%d-%d"; horizontal "G%d-%d  %Y/%m/%d"
  std::string dateTime;  // vertical " %Y/%m/%d  %H:%M:%S " (8 leading blanks when unmarked); horizontal " %H:%M:%S "
  int image = kGridImageNormal;
};

// The image of a recording's cell: 3, 4 or 5 by its lock bits when locked,
// 2 when damaged and not locked, else 0.
int GridImageIndex(const GridFileRec& r);

// One entry per record, in order; the group number counts from 1 and the
// position inside the group from 1.
std::vector<GridCellTexts> GridCellLabels(const std::vector<GridFileRec>& records, bool vertical);

}  // namespace zm
