/*
 * Saves a frame either as it is or after re-encoding one camera's half, and picks the file layout
 * from the frame's GPS state. The whole-frame path hands the camera's bytes straight to a writer;
 * the camera path first runs them through FFCodec into a temporary buffer. A decoder, memory or
 * encoder failure returns before any writer is called, leaving result 0 and layout 0.
 */
#include "Snapshot.h"

#include <memory>
#include <new>

#include "DebugTrace.h"
#include "FFCodec.h"
#include "SnapshotFile.h"

namespace zm {
namespace {

constexpr int kSnapWidth = 640, kSnapHeight = 480;
// 640 * 480 * 3 = 921600 bytes.
constexpr int kSnapBuffer = kSnapWidth * kSnapHeight * 3;  // room for any frame at quantiser 1

const char* OpenFailureTrace(int code) {
  switch (code) {
    case FFCodec::kDecoderInitFailed: return "ZMCtrl::OnSnapShoting Init FFDecoder Failed \n";
    case FFCodec::kDecoderOpenFailed: return "ZMCtrl::OnSnapShoting Open FFDecoder Failed \n";
    case FFCodec::kEncoderInitFailed: return "ZMCtrl::OnSnapShoting Init FFEncoder Failed \n";
    default: return "ZMCtrl::OnSnapShoting Open FFEncoder Failed \n";
  }
}

// Why a layout writer wrote nothing: the file system's reason, or a frame
// the writer refused.
std::string WriteFailure() {
  const std::string why = LastSnapshotWriteError();
  return why.empty() ? "the frame holds no JPEG picture" : "cannot write the file (" + why + ")";
}

}  // namespace

bool SnapshotHasFix(const _frame_t& frame) {
  if (frame.gpsState == kGpsValid) return true;
  // Between two GPS records a frame carries the last fix; before the first
  // one it holds no position at all, and 0/0 would be a false one.
  return frame.gpsState == kGpsUndecided && (frame.gps[0] != 0 || frame.gps[1] != 0);
}

SnapshotOutcome TakeSnapshot(const _frame_t& frame, int view, const std::string& requested) {
  SnapshotOutcome out;
  out.path = SnapshotFileName(requested);
  const bool withGps = SnapshotHasFix(frame);

  if (view != 1 && view != 2) {
    out.result = 1;
    out.layout = withGps ? 'E' : 'S';
    // The two writers report success differently: the Exif one returns 0, the other true.
    out.written = withGps ? WriteJpegWithExif(frame, out.path) == 0
                          : WriteJpegWithStdHeader(frame.pData, frame.fsize, out.path);
    if (!out.written) out.error = WriteFailure();
    return out;
  }

  FFCodec codec;
  if (const int rc = codec.OpenForChannel(kSnapWidth, kSnapHeight); rc != 0) {
    DebugTrace("%s", OpenFailureTrace(rc));
    out.error = FFCodec::ResultText(rc);
    return out;
  }
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kSnapBuffer]);
  if (!buffer) {
    out.error = "out of memory";
    return out;
  }
  const int n = codec.ReencodeChannel(frame.pData, frame.fsize, view, 0, buffer.get(), kSnapBuffer);
  if (n < 0) {
    DebugTrace(n == FFCodec::kEncodeFailed ? "ZMCtrl::OnSnapShoting - ffcodec.EncodeVideo failed \n"
                                           : "ZMCtrl::OnSnapShoting - ffcodec.DecodeVideo failed \n");
    out.error = FFCodec::ResultText(n);
    return out;
  }
  // Set before writing, so a file that can't be written still gives result 1, with written false
  // and the reason in error.
  out.result = 1;
  if (withGps) {
    // The copy keeps the GPS values and swaps in the re-encoded bytes. Its pData only borrows from
    // buffer, which must live until the writer returns.
    _frame_t encoded = frame;
    encoded.pData = buffer.get();
    encoded.fsize = static_cast<uint32_t>(n);
    out.layout = 'E';
    out.written = WriteJpegWithExif(encoded, out.path) == 0;
  } else {
    out.layout = 'R';
    out.written = WriteRawFile(buffer.get(), static_cast<uint32_t>(n), out.path);
  }
  if (!out.written) out.error = WriteFailure();
  return out;
}

}  // namespace zm
