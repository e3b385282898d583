// The recordings of a source grouped into sessions: one GridFileRec per
// recording and one list row per group of recordings that follow each other
// without a break. Built from the play list's records in play-list order;
// shared by the command-line tool and the GUI, which only shows it.
//
// A card catalog holds at most 256 recordings; a PC folder may hold more.
// Every record the play list offers gets a record and a row here, whatever
// the count, so nothing of a large folder is dropped.
#pragma once

#include <vector>

#include "GridFileRec.h"
#include "SessionRow.h"
#include "ZMFileInfo.h"

namespace zm {

class SessionList {
 public:
  // Rebuilds the records and rows from `files` (play-list order) and traces
  // each record's times. Returns false, leaving the list empty, when `files`
  // is empty. Not thread-safe; build and read on one thread.
  bool Load(const std::vector<ZMFileInfo>& files);
  void Clear();

  const std::vector<GridFileRec>& Records() const { return m_records; }
  const std::vector<SessionRow>& Rows() const { return m_rows; }
  bool Empty() const { return m_records.empty(); }
  // Index of the last recording; -1 when nothing is loaded.
  int LastFile() const { return static_cast<int>(m_records.size()) - 1; }

  // The recording a list row starts with: row 0 is recording 0; row r > 0 is
  // the groupStart of the r-th record whose groupStart is non-zero.
  // Returns -1 for a row the list does not have.
  static int FirstRecordOfRow(const std::vector<GridFileRec>& records, int row);
  int FirstRecordOfRow(int row) const { return FirstRecordOfRow(m_records, row); }

  // Clears the lock bits of records [first, first + count): what the list
  // shows while an unlock or delete of them runs.
  void ClearLocks(int first, int count);

 private:
  std::vector<GridFileRec> m_records;
  std::vector<SessionRow> m_rows;
};

}  // namespace zm
