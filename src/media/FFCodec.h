// A decoder and an encoder used as a pair to re-encode camera frames: the
// snapshot of one camera, and the backup of one camera of a side-by-side
// two-camera recording. One thread at a time; the pair is built for one job
// (a snapshot, an output file) and can re-encode any number of frames.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "FFDecoder.h"
#include "FFEncoder.h"

struct SwsContext;

namespace zm {

class FFCodec {
 public:
  // Results of OpenForChannel (0 or one of the first four) and
  // ReencodeChannel (a byte count or one of these); each names the step
  // that failed so the caller can trace it.
  enum : int {
    kDecoderInitFailed = -1,
    kDecoderOpenFailed = -2,
    kEncoderInitFailed = -3,
    kEncoderOpenFailed = -4,
    kDecodeFailed = -5,      // not a picture the decoder could read
    kEncodeFailed = -6,      // the codec failed or the frame did not fit the output buffer
    kCropFailed = -7,        // the channel is smaller than the output size
    kConvertFailed = -8,     // the picture could not be brought to 4:2:2 full range
    kBadArgument = -9,       // not open, no data, channel not 1 or 2, no output buffer
  };

  // Encoder frame rate, as a time base of 33333/1000000 s.
  static constexpr AVRational kTimeBase{33333, 1000000};

  FFCodec();
  // Destroys the encoder first, then the decoder.
  ~FFCodec();
  FFCodec(const FFCodec&) = delete;
  FFCodec& operator=(const FFCodec&) = delete;

  FFDecoder& Decoder() { return m_decoder; }
  FFEncoder& Encoder() { return m_encoder; }

  // Sets the re-encoding settings on an initialised, not yet opened MJPEG
  // encoder context: full-range 4:2:2, fixed quantiser 1, intra frames,
  // width x height, one thread, the standard Huffman tables.
  static void ApplyEncoderSettings(AVCodecContext* ctx, int width, int height);

  // Init and Open of the decoder (coded size 0 x 0) and of the encoder with
  // the settings above at outWidth x outHeight. 0, or the code of the step
  // that failed. Starts over when called again.
  int OpenForChannel(int outWidth, int outHeight);

  // Decodes one JPEG frame (`size` bytes at `jpeg`, no padding needed), cuts
  // out channel 1 (left half) or 2 (right half, from half the decoded
  // width), stamps it with `pts` as an intra picture and encodes it into
  // `out`. Returns the number of bytes written, or a negative code above;
  // nothing is written past outSize. Needs OpenForChannel first. The stamp
  // must grow from one call to the next (the encoder refuses a repeat).
  // A frame whose data end before the picture does is a decode failure.
  int ReencodeChannel(const uint8_t* jpeg, uint32_t size, int channel, int64_t pts, uint8_t* out, int outSize);

  // Short English name of a result code, for traces and tool messages.
  static const char* ResultText(int code);

 private:
  AVFrame* To422FullRange(AVFrame* view);

  FFDecoder m_decoder;
  FFEncoder m_encoder;
  // Conversion of decoded pictures that are not 4:2:2 full range.
  SwsContext* m_sws = nullptr;
  AVFrame* m_converted = nullptr;
  int m_swsFormat = -1;
  int m_swsFullRange = -1;
  int m_swsWidth = 0;
  int m_swsHeight = 0;
};

}  // namespace zm
