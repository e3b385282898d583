// What --recordings accepts: orders, names without case, and ranges of both.
#include <gtest/gtest.h>

#include "RecordingSelector.h"

namespace {

// Checks how ParseRecordingRange turns text into a zero-based first index and a count over a list
// of names. The table runs against card names and against file paths, where a dash may belong to a
// name or separate two ends of a range.
TEST(RecordingSelector, OrdersNamesAndRanges) {
  const std::vector<std::string> card = {"PICT0001", "PICT0002", "PICT0003", "PICT0004"};
  const std::vector<std::string> folder = {"/media/backup/G20240514-0.avi", "/media/backup/G20240514-1.avi",
                                           "/media/backup/F2.AVI"};
  struct Case {
    const std::vector<std::string>* names;
    const char* text;
    int first, count;  // count 0: refused
    const char* why;
  };
  // Both ends are included: "1-PICT0003" runs from index 1 to index 2, so its count is 2. Orders
  // start at 0, so with four names "3" would be the last and "4" is refused.
  const Case cases[] = {
      {&card, "2", 2, 1, ""},
      {&card, "1-3", 1, 3, ""},
      {&card, "pict0002", 1, 1, ""},
      {&card, "PICT0002-pict0004", 1, 3, ""},
      {&card, "1-PICT0003", 1, 2, ""},
      {&card, "4", 0, 0, "names no recording"},
      {&card, "3-1", 0, 0, "runs backwards"},
      {&card, "PICT0004-PICT0001", 0, 0, "runs backwards"},
      {&card, "PICT9", 0, 0, "names no recording"},
      {&card, "-1", 0, 0, "names no recording"},
      {&card, "", 0, 0, "names no recording"},
      // A file name may hold dashes; with or without its extension.
      {&folder, "G20240514-1", 1, 1, ""},
      {&folder, "g20240514-0.avi-G20240514-1", 0, 2, ""},
      {&folder, "f2.avi", 2, 1, ""},
      {&folder, "/media/backup/F2.AVI", 2, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zm::RecordingRange r;
    std::string why;
    const bool ok = zm::ParseRecordingRange(c.text, *c.names, &r, &why);
    EXPECT_EQ(ok, c.count > 0) << why;
    if (c.count > 0) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.count, c.count);
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

}  // namespace
