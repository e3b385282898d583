/*
 * Converts between 16-bit mono samples and 4-bit codes. Both directions run the same Channel
 * state, a predictor and an index into the step table; Encode picks a code and then calls Decode,
 * so the encoder's predictor follows what a decoder will rebuild. The block loops start a Channel
 * from the block's first sample and step index, then handle two codes per byte, low nibble first.
 */
#include "ImaAdpcm.h"

#include <algorithm>
#include <cstring>

#include "Bytes.h"

namespace zm {
namespace {

const int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Codes with magnitude 0 to 3 shrink the step by one entry, 4 to 7 raise it by 2 to 8. Bit 3 is
// the sign, so the two halves repeat.
const int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

struct Channel {
  int predictor;
  int index;

  int16_t Decode(unsigned nibble) {
    // With predictor 0, index 0 and nibble 7, diff is 0 + 1 + 3 + 7 = 11; the index moves to 8,
    // where the step is 16.
    const int step = kStepTable[index];
    int diff = step >> 3;
    if (nibble & 1) diff += step >> 2;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 4) diff += step;
    predictor = std::clamp(nibble & 8 ? predictor - diff : predictor + diff, -32768, 32767);
    index = std::clamp(index + kIndexTable[nibble], 0, 88);
    return static_cast<int16_t>(predictor);
  }

  // Chooses the nibble that brings the predictor closest to `sample`, and
  // applies it exactly as the decoder will.
  unsigned Encode(int sample) {
    const int step = kStepTable[index];
    int delta = sample - predictor;
    unsigned nibble = 0;
    if (delta < 0) {
      nibble = 8;
      delta = -delta;
    }
    // With step 7 and delta 10, taking 7 leaves 3 and adds 4 to the nibble, then taking 3 leaves 0
    // and adds 2: nibble 6, which decodes to exactly 10.
    int s = step;
    if (delta >= s) { nibble |= 4; delta -= s; }
    s >>= 1;
    if (delta >= s) { nibble |= 2; delta -= s; }
    s >>= 1;
    if (delta >= s) { nibble |= 1; }
    Decode(nibble);
    return nibble;
  }
};

}  // namespace

int ImaAdpcmDecode(const uint8_t* in, uint8_t* out, uint32_t inLen, uint32_t blockSize, bool out16) {
  if (blockSize < 4) return 0;
  const uint32_t blocks = inLen / blockSize;
  int written = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint8_t* p = in + static_cast<size_t>(b) * blockSize;
    // The header's index byte can be up to 255; the cap keeps it inside the 89-entry table.
    Channel ch{static_cast<int16_t>(get_le16(p)), std::min<int>(p[2], 88)};
    auto emit = [&](int16_t s) {
      if (out16) {
        put_le16(out + written, static_cast<uint16_t>(s));
        written += 2;
      } else {
        out[written++] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
      }
    };
    emit(static_cast<int16_t>(ch.predictor));
    for (uint32_t i = 4; i < blockSize; ++i) {
      emit(ch.Decode(p[i] & 0x0F));
      emit(ch.Decode(p[i] >> 4));
    }
  }
  return written;
}

std::vector<uint8_t> ImaAdpcmEncode(const int16_t* pcm, size_t samples, uint32_t blockSize) {
  std::vector<uint8_t> out;
  if (blockSize < 4 || samples == 0) return out;
  const size_t perBlock = ImaSamplesPerBlock(blockSize);
  const size_t blocks = (samples + perBlock - 1) / perBlock;
  out.resize(blocks * blockSize);
  int index = 0;
  auto at = [&](size_t i) { return static_cast<int>(pcm[std::min(i, samples - 1)]); };
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t* p = out.data() + b * blockSize;
    const size_t first = b * perBlock;
    // The predictor restarts at an exact sample, so rounding error does not cross into the next
    // block; only the index carries over.
    Channel ch{at(first), index};
    put_le16(p, static_cast<uint16_t>(at(first)));
    p[2] = static_cast<uint8_t>(index);
    p[3] = 0;
    for (uint32_t i = 4; i < blockSize; ++i) {
      const size_t s = first + 1 + 2 * (i - 4);
      const unsigned lo = ch.Encode(at(s));
      const unsigned hi = ch.Encode(at(s + 1));
      p[i] = static_cast<uint8_t>(lo | (hi << 4));
    }
    index = ch.index;
  }
  return out;
}

}  // namespace zm
