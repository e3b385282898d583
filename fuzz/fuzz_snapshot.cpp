// Snapshot files from arbitrary frame bytes: where the frame's own data begin,
// and the whole-frame layouts (E with the Exif GPS segment of a converted GPS
// record, S with the standard header, R as it is) written to a scratch
// folder. A file that is written holds exactly the pieces of its layout.
//
// Input sections: the frame bytes, a 32-byte GPS raw record, one byte of GPS
// state.
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CameraRecords.h"
#include "FrameRecord.h"
#include "FuzzSupport.h"
#include "Snapshot.h"
#include "SnapshotFile.h"

using namespace zm;

namespace {

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto s = fuzz::SplitSections(data, size, 3);
  const uint8_t* frame = s[0].size ? s[0].data : nullptr;
  const uint32_t n = static_cast<uint32_t>(s[0].size);

  uint32_t body = 0;
  const bool jpeg = FrameBodyOffset(frame, n, &body);
  if (jpeg && (body < 2 || body + 2 > n || frame[body] != 0xFF)) std::abort();

  uint8_t rec[kGpsRawRecordSize] = {};
  if (s[1].size) std::memcpy(rec, s[1].data, std::min<size_t>(s[1].size, sizeof rec));
  const _GpsValEntry fix = ConvertGpsRecord(rec);

  _frame_t f{};
  f.pData = const_cast<uint8_t*>(frame);
  f.fsize = n;
  f.gpsState = s[2].size ? s[2].data[0] % 3 : 0;
  f.gps[0] = fix.latitude;
  f.gps[1] = fix.longitude;
  f.gps[2] = fix.speedKmh;

  const std::string path = fuzz::ScratchDir() + "/snap.jpg";
  std::remove(path.c_str());
  const SnapshotOutcome out = TakeSnapshot(f, 0, path);
  if (out.path != path || out.written != jpeg) std::abort();
  if (out.written) {
    const int64_t head = out.layout == 'E' ? 20 + kExifSegmentSize + kStdHuffmanSegmentSize
                                           : 20 + kStdHuffmanSegmentSize;
    if (FileSize(path) != head + (n - body)) std::abort();
  }

  const bool raw = WriteRawFile(frame, n, path);
  if (raw != (n >= 4 && frame[0] == 0xFF && frame[1] == 0xD8)) std::abort();
  if (raw && FileSize(path) != n) std::abort();
  std::remove(path.c_str());
  return 0;
}
