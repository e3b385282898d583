/*
 * Turns the recordings of a source into list rows in passes over one vector of records. Load first
 * copies the times, flags and key of each file into a record, then walks the records in order and
 * decides whether each continues the group before it or opens a new row, and last adds up length
 * and size per row. The order matters: grouping reads the finished predecessor, and the totals
 * need the group numbers. Those run from 0 and equal the index of the group's row.
 */
#include "SessionList.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "CameraRecords.h"
#include "CameraTimeFormat.h"
#include "DebugTrace.h"

namespace zm {

namespace {

constexpr const char* kTimeFormat = "%Y/%m/%d %H:%M:%S";

// Whole seconds of a recording (frames / fps); 0 when it has no frames or
// no frame rate. A zero rate would otherwise divide by zero.
int64_t WholeSeconds(const ZMFileInfo& f) {
  // The cast drops the rest: 100 frames at 30 fps give 3, and RecordOf keeps the remaining 0.33 s
  // as the fraction.
  return f.Frames() > 0 && f.Fps() > 0 ? static_cast<int64_t>(f.Frames() / f.Fps()) : 0;
}

GridFileRec RecordOf(const ZMFileInfo& f) {
  GridFileRec r;
  r.tStart = CameraTimeToSeconds(f.Start());
  if (f.Frames() > 0) {
    const int64_t seconds = WholeSeconds(f);
    r.tEnd = r.tStart + seconds;
    if (f.Fps() > 0) r.fraction = static_cast<double>(f.Frames()) / f.Fps() - static_cast<double>(seconds);
  }
  r.flags = f.LockFlags();
  r.headerByte16 = f.HeaderByte(16);
  r.damaged = f.Damaged();
  r.type = f.Resolution();
  r.sizeMiB = f.SizeMiB();
  r.rowKey = f.HeaderByte(28);
  return r;
}

std::string LengthText(int64_t length) {
  if (length < 0) return {};
  char buf[48];
  // Hours do not wrap at a day: 3725 s gives "01:02:05" and 90000 s gives "25:00:00".
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(length / 3600),
                static_cast<long long>(length % 3600 / 60), static_cast<long long>(length % 60));
  return buf;
}

std::string SizeText(int64_t length, int64_t sizeMiB) {
  if (length < 0) return {};
  if (length == 0) return "1 MB";
  return std::to_string(sizeMiB) + " MB";
}

}  // namespace

void SessionList::Clear() {
  m_records.clear();
  m_rows.clear();
}

bool SessionList::Load(const std::vector<ZMFileInfo>& files) {
  Clear();
  if (files.empty()) return false;
  m_records.reserve(files.size());

  for (size_t i = 0; i < files.size(); ++i) {
    GridFileRec r = RecordOf(files[i]);
    const std::string start = FormatCameraSeconds(r.tStart, kTimeFormat);
    const std::string end = FormatCameraSeconds(r.tEnd, kTimeFormat);
    if (i == 0) {
      DebugTrace("FW start time:%s\n", start.c_str());
      DebugTrace("FW end time:%s\n", end.c_str());
    } else {
      DebugTrace("FW start-1 time:%s\n", start.c_str());
      DebugTrace("FW end-1 time:%s\n", end.c_str());
    }
    m_records.push_back(r);
  }

  // Grouping: a recording continues its predecessor's group when it starts
  // at most two seconds after it ended, and both agree on damage, lock state
  // and row key; its timeline start then follows on without the gap.
  int group = 0;
  for (size_t i = 0; i < m_records.size(); ++i) {
    GridFileRec& r = m_records[i];
    bool starts = i == 0;
    if (!starts) {
      const GridFileRec& p = m_records[i - 1];
      // tEnd holds whole seconds, so a fraction of the predecessor counts as one more. A recording
      // from second 100 that lasts 3.33 s has tEnd 103; a next start at 106 gives 106 - 103 - 1 =
      // 2 and is near enough, while 107 gives 3 and opens a new group. An overlap makes the gap
      // negative and does not split.
      const int64_t gap = r.tStart - p.tEnd - (p.fraction > 0 ? 1 : 0);
      starts = gap > 2 || r.damaged != 0 || r.rowKey != p.rowKey || r.Locked() != p.Locked();
      if (!starts) {
        r.tlStart = p.tlEnd + (r.fraction >= 0.1 ? 1 : 0);
        r.tlEnd = files[i].Frames() > 0 ? r.tlStart + WholeSeconds(files[i]) : 0;
        r.groupStart = 0;
        r.group = p.group;
      }
    }
    if (starts) {
      r.tlStart = r.tStart;
      r.tlEnd = r.tEnd;
      r.groupStart = static_cast<int32_t>(i);
      // Raised before use, so the first group is 0 and the next is 1, the index its row is about
      // to take in m_rows.
      r.group = i == 0 ? 0 : ++group;

      SessionRow row;
      char id[32];
      std::snprintf(id, sizeof id, "%03d", r.group + 1);
      row.id = id;
      // Locked is tested first, so a group that is both locked and damaged shows as locked.
      if (r.Locked()) {
        row.id += " -Locked";
        row.image = SessionRow::kImageLocked;
      } else if (r.damaged != 0) {
        row.id += " -Damaged";
        row.image = SessionRow::kImageDamaged;
      }
      row.resolution = ResolutionName(r.type);
      row.start = FormatCameraSeconds(r.tlStart, kTimeFormat);
      row.first = static_cast<int>(i);
      m_rows.push_back(std::move(row));
    }
  }
  m_records.back().groupStart = static_cast<int32_t>(m_records.size() - 1);

  // Row totals.
  for (SessionRow& row : m_rows) {
    const int group = static_cast<int>(&row - m_rows.data());
    int last = row.first;
    for (size_t i = row.first; i < m_records.size() && m_records[i].group == group; ++i) {
      GridFileRec& r = m_records[i];
      r.duration = static_cast<double>(r.tEnd - r.tStart);
      row.sizeMiB += r.sizeMiB;
      last = static_cast<int>(i);
    }
    row.count = last - row.first + 1;
    // Measured from the first start to the last end, so short gaps inside the group count as
    // length.
    row.lengthSeconds = m_records[last].tEnd - m_records[row.first].tStart;
    row.length = LengthText(row.lengthSeconds);
    row.size = SizeText(row.lengthSeconds, row.sizeMiB);
  }

  for (size_t i = 0; i < m_records.size(); ++i) {
    DebugTrace("%d SWet=%s FWet=%s\n", static_cast<int>(i + 1),
               FormatCameraSeconds(m_records[i].tStart, kTimeFormat).c_str(),
               FormatCameraSeconds(m_records[i].tEnd, kTimeFormat).c_str());
  }
  DebugTrace("%s\n", std::string(50, '-').c_str());
  return true;
}

void SessionList::ClearLocks(int first, int count) {
  // A negative first is cut to 0 while the end stays at first + count: -2 and 5 clear records 0 to
  // 2.
  for (int i = std::max(first, 0); i < first + count && static_cast<size_t>(i) < m_records.size(); ++i)
    m_records[static_cast<size_t>(i)].flags = 0;
}

int SessionList::FirstRecordOfRow(const std::vector<GridFileRec>& records, int row) {
  // The bound must come first. With groups 0, 0, 1, 1 the groupStart values are 0, 0, 2, 3,
  // because Load marks the last record too; without the bound, row 2 would give 3 instead of -1.
  if (row < 0 || records.empty() || row > records.back().group) return -1;
  if (row == 0) return 0;
  int seen = 0;
  for (const GridFileRec& r : records) {
    if (r.groupStart != 0 && ++seen == row) return r.groupStart;
  }
  return -1;
}

}  // namespace zm
