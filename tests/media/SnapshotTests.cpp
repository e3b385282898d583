// A snapshot's Exif GPS block comes only from a fix.
#include <gtest/gtest.h>

#include "CliRunner.h"
#include "JpegFixture.h"
#include "Snapshot.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

// Layout 'E' needs a usable position. An undecided state with coordinates still gets one, an
// undecided state at 0, 0 does not, and kGpsNoFix overrules coordinates that are present.
TEST(Snapshot, GpsExifOnlyFromAFix) {
  const std::vector<uint8_t> jpeg = EncodeTestFrame(320, 240);
  TempDir dir;
  struct Case {
    const char* name;
    uint8_t state;
    double lat, lon;
    char layout;
    const char* exifLatitude;  // what exiftool reads, "" for none
  };
  const Case cases[] = {
      {"fix", kGpsValid, -33.5, 151.25, 'E', "33.5"},
      {"carried", kGpsUndecided, -33.5, 151.25, 'E', "33.5"},
      {"before the first record", kGpsUndecided, 0, 0, 'S', ""},
      {"no fix", kGpsNoFix, -33.5, 151.25, 'S', ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own copy, because the frame takes a pointer to writable data.
    std::vector<uint8_t> data = jpeg;
    _frame_t f;
    f.pData = data.data();
    f.fsize = static_cast<uint32_t>(data.size());
    f.ftype = ft_mjpeg;
    f.gpsState = c.state;
    f.gps[0] = c.lat;
    f.gps[1] = c.lon;
    const SnapshotOutcome out = TakeSnapshot(f, 0, dir / c.name);
    ASSERT_TRUE(out.written) << out.error;
    EXPECT_EQ(out.layout, c.layout);
    // The path comes from the outcome, since the name passed in has no extension.
    EXPECT_EQ(ShellLine("exiftool -s3 -n -GPS:GPSLatitude '" + out.path + "'"), c.exifLatitude);
  }
}

}  // namespace
