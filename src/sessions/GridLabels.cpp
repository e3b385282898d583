/*
 * Turns grouped recordings into the texts and image numbers of their grid cells, in one pass that
 * also numbers each recording within its group.
 */
#include "GridLabels.h"

#include <cstdio>

#include "CameraTimeFormat.h"

namespace zm {

// The lock bits are tested first, so a damaged recording that is locked shows its lock image.
int GridImageIndex(const GridFileRec& r) {
  const bool bit02 = (r.flags & 0x02) != 0;
  const bool bit08 = (r.flags & 0x08) != 0;
  if (bit02 && bit08) return kGridImageLockBoth;
  if (bit02) return kGridImageLock02;
  if (bit08) return kGridImageLock08;
  return r.damaged != 0 ? kGridImageDamaged : kGridImageNormal;
}

std::vector<GridCellTexts> GridCellLabels(const std::vector<GridFileRec>& records, bool vertical) {
  std::vector<GridCellTexts> cells;
  cells.reserve(records.size());
  int k = 1;
  for (size_t i = 0; i < records.size(); ++i) {
    const GridFileRec& r = records[i];
    GridCellTexts c;
    char id[48];
    if (vertical) {
      std::snprintf(id, sizeof id, "G%d-%d", r.group + 1, k);
      c.id = id;
      const bool marked = r.Locked() || r.damaged != 0;
      c.dateTime = FormatCameraSeconds(r.tStart, marked ? " %Y/%m/%d  %H:%M:%S " : "        %Y/%m/%d  %H:%M:%S ");
    } else {
      std::snprintf(id, sizeof id, "G%d-%d  ", r.group + 1, k);
      c.id = id + FormatCameraSeconds(r.tStart, "%Y/%m/%d");
      c.dateTime = FormatCameraSeconds(r.tStart, " %H:%M:%S ");
    }
    c.image = GridImageIndex(r);
    cells.push_back(std::move(c));
    // Counts on while the next record has the same group, else starts again at 1: groups 0, 0, 1
    // give G1-1, G1-2, G2-1. Records of one group must therefore be neighbours.
    k = i + 1 < records.size() && records[i + 1].group == r.group ? k + 1 : 1;
  }
  return cells;
}

}  // namespace zm
