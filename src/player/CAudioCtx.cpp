/*
 * Keeps a sound device's ring supplied with one-second blocks and works out from the write and
 * play positions how much is queued. Open and SetFormat may come in either order: without a device
 * SetFormat stores the format and returns false, and Open then builds the ring from it. Process
 * measures the queue, fills the block at the write position, moves on, and starts play once a
 * first block is in place. The public methods take the mutex, and the helpers ending in Locked
 * expect it held.
 */
#include "CAudioCtx.h"

#include <cstring>
#include <limits>

#include "DebugTrace.h"
#include "ImaAdpcm.h"

namespace zm {

// Calls into the device if it is still attached, so the device must outlive this object unless
// Close came first.
CAudioCtx::~CAudioCtx() { Close(); }

bool CAudioCtx::Open(SoundDevice* device) {
  std::lock_guard<std::mutex> lock(m_mx);
  // A different device, or null, drops the old one first. Opening the same device again keeps its
  // ring and positions.
  if (m_pDS && m_pDS != device) CloseLocked();
  const SoundResult opened = device ? device->Open() : SoundResult::NoDevice;
  if (opened != SoundResult::Ok) {
    DebugTrace("SoundDevice::Open failed: %s\n", SoundResultText(opened));
    DebugTrace("CAudioCtx: can't open the sound output...\n");
    return false;
  }
  m_pDS = device;
  if (!m_bBuffer) CreateBufferLocked();
  return m_bBuffer;
}

bool CAudioCtx::CreateBufferLocked() {
  m_bBuffer = false;
  if (!m_pDS) return false;
  const uint64_t bytes = static_cast<uint64_t>(m_nBlockSize) * m_nBlocks;
  // A block size of 0 is how SetFormat marks a format whose second does not fit 32 bits. The
  // defaults give 16160 * 60 = 969600 bytes.
  if (m_nBlockSize == 0 || bytes > std::numeric_limits<uint32_t>::max()) return false;
  SoundFormat format;
  format.channels = m_wChannels;
  format.rate = m_nRate;
  format.bits = m_wBits;
  m_bBuffer = m_pDS->CreateBuffer(format, static_cast<uint32_t>(bytes)) == SoundResult::Ok;
  return m_bBuffer;
}

bool CAudioCtx::SetFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  std::lock_guard<std::mutex> lock(m_mx);
  // A ring that failed to come up is built again rather than reported as fine.
  if (channels == m_wChannels && tag == m_wFormatTag && rate == m_nRate && m_bBuffer) return true;
  // Must come before the fields change: it mutes, stops and rewinds the old ring while m_bBuffer
  // still says there is one.
  FlushLocked();
  m_wFormatTag = tag;
  m_wChannels = channels;
  m_nRate = rate;
  m_wBits = (tag == kTagImaAdpcm && bits == 4) ? 16 : bits;
  // One block is one second of every channel, so that the queued bytes stay
  // a measure of time and a block never ends inside a sample frame.
  const uint64_t blockSize = static_cast<uint64_t>(m_wChannels) * m_wBits * m_nRate / 8;
  // Mono 16-bit at 8080 samples per second gives 1 * 16 * 8080 / 8 = 16160 bytes.
  m_nBlockSize = blockSize > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(blockSize);
  if (m_pDS && m_bBuffer) m_pDS->ReleaseBuffer();  // already muted, stopped and rewound
  m_bBuffer = false;
  return CreateBufferLocked();
}

void CAudioCtx::FlushLocked() {
  m_bPlaying = false;
  m_nWritePos = 0;
  m_nWrapPos = 0;
  if (m_pDS && m_bBuffer) {
    // Mutes the device but leaves m_nVolume alone; Process applies that value again at the next
    // start.
    m_pDS->SetVolume(-10000);
    m_pDS->Stop();
    m_pDS->SetPlayCursor(0);
  }
}

void CAudioCtx::Flush() {
  std::lock_guard<std::mutex> lock(m_mx);
  FlushLocked();
}

bool CAudioCtx::SetVolume(int v) {
  std::lock_guard<std::mutex> lock(m_mx);
  m_nVolume = v;
  if (m_pDS && m_bBuffer) m_pDS->SetVolume(v);
  return true;
}

// Format and volume survive, so a later Open builds the same kind of ring again.
void CAudioCtx::CloseLocked() {
  if (m_pDS) {
    if (m_bBuffer) m_pDS->ReleaseBuffer();
    m_pDS->Close();
  }
  m_pDS = nullptr;
  m_bBuffer = false;
  m_bPlaying = false;
  m_nWritePos = 0;
  m_nWrapPos = 0;
}

void CAudioCtx::Close() {
  std::lock_guard<std::mutex> lock(m_mx);
  CloseLocked();
}

void CAudioCtx::FillSilence(uint8_t* block, uint32_t bytes) const {
  // 8-bit PCM is unsigned: its silence is the middle value.
  std::memset(block, m_wBits == 8 ? 0x80 : 0x00, bytes);
}

// Fills the whole block whatever the chunk holds. A chunk of exactly one block's size is copied as
// PCM without looking at the format tag; others must decode to exactly one block or become
// silence.
bool CAudioCtx::FillBlock(const _frame_t& frame, uint8_t* block) {
  if (frame.fsize == m_nBlockSize) {  // already PCM
    std::memcpy(block, frame.pData, m_nBlockSize);
    return true;
  }
  uint64_t used = 0;
  const uint32_t channels = m_wChannels;
  // Each channel's share of a block must itself be a whole ADPCM block.
  const bool adpcm = (m_wFormatTag == kTagImaAdpcm || m_wFormatTag == kTagAdpcm) && channels >= 1 &&
                     kCameraAdpcmBlock % (4 * channels) == 0;
  if (adpcm) {
    const bool out16 = m_wBits == 16;
    // Decode only what fits the block exactly; any other amount would be
    // replaced by silence anyway, and a longer chunk would overrun the block.
    used = static_cast<uint64_t>(frame.fsize / kCameraAdpcmBlock) * ImaSamplesPerBlock(kCameraAdpcmBlock / channels) *
           channels * (out16 ? 2 : 1);
    // The predicted size only guards the block against overrun. The decoder's own count then
    // replaces it, so a decode that stops short still ends in the silence branch below.
    if (used == m_nBlockSize) {
      used = channels == 1
                 ? static_cast<uint64_t>(ImaAdpcmDecode(frame.pData, block, frame.fsize, kCameraAdpcmBlock, out16))
                 : DecodeInterleaved(frame, block, out16);
      // Flipping the top bit maps signed to unsigned: 0 becomes 0x80 and -128 becomes 0.
      if (!out16)  // the decoder's 8-bit samples are signed
        for (uint32_t i = 0; i < m_nBlockSize; ++i) block[i] ^= 0x80;
    }
  }
  if (used != m_nBlockSize) {
    FillSilence(block, m_nBlockSize);
    DebugTrace("CAudioCtx::Process used!=DSB8_NOTIFY_SIZE \n");
    return false;
  }
  return true;
}

// Gathers one channel's words into a mono block, decodes it, then spreads the samples over the
// output frames. With two channels, channel 0 owns the words at bytes 0, 8, 16 and channel 1 those
// at 4, 12, 20.
uint64_t CAudioCtx::DecodeInterleaved(const _frame_t& frame, uint8_t* block, bool out16) const {
  // A block of several channels starts with one 4-byte header a channel and
  // goes on in 4-byte words of 8 samples, one word a channel in turn. Each
  // channel's words, gathered, form a mono block of block / channels bytes.
  const uint32_t channels = m_wChannels;
  const uint32_t share = kCameraAdpcmBlock / channels;
  const uint32_t bytesPerSample = out16 ? 2 : 1;
  const uint32_t samples = ImaSamplesPerBlock(share);
  uint8_t mono[kCameraAdpcmBlock];
  // Sized for a whole block decoded as one 16-bit channel, which covers the smaller share of each
  // channel.
  uint8_t pcm[2 * ImaSamplesPerBlock(kCameraAdpcmBlock)];
  uint64_t written = 0;
  // Trailing bytes short of a block are ignored, matching the rounding down in FillBlock's size
  // prediction.
  for (uint32_t b = 0; b + kCameraAdpcmBlock <= frame.fsize; b += kCameraAdpcmBlock) {
    const uint8_t* in = frame.pData + b;
    for (uint32_t c = 0; c < channels; ++c) {
      for (uint32_t word = 0; word < share / 4; ++word) std::memcpy(mono + 4 * word, in + 4 * (word * channels + c), 4);
      // Returning 0 never matches the block size of an existing ring, so FillBlock silences the
      // entire second.
      if (ImaAdpcmDecode(mono, pcm, share, share, out16) != static_cast<int>(samples * bytesPerSample)) return 0;
      // In 16-bit stereo, channel 1 starts 2 bytes in and each channel steps 4 bytes a sample.
      uint8_t* out = block + written + static_cast<uint64_t>(c) * bytesPerSample;
      for (uint32_t s = 0; s < samples; ++s)
        std::memcpy(out + static_cast<uint64_t>(s) * channels * bytesPerSample, pcm + s * bytesPerSample,
                    bytesPerSample);
    }
    written += static_cast<uint64_t>(samples) * channels * bytesPerSample;
  }
  return written;
}

// Wraps as soon as another whole block would not fit, so the write position stays the start of a
// full block. With 60 blocks of 16160, reaching 953440 leaves room for one more; reaching 969600
// records that as the wrap position and returns to 0.
void CAudioCtx::AdvanceWritePos() {
  m_nWritePos += m_nBlockSize;
  if (static_cast<uint64_t>(m_nBlockSize) * m_nBlocks < static_cast<uint64_t>(m_nWritePos) + m_nBlockSize) {
    m_nWrapPos = m_nWritePos;
    m_nWritePos = 0;
  }
}

int CAudioCtx::Process(const _frame_t& frame, int* latencyMs) {
  std::lock_guard<std::mutex> lock(m_mx);
  int latencyOut = 0;
  int* latency = latencyMs ? latencyMs : &latencyOut;
  *latency = 0;
  if (!m_pDS || !m_bBuffer) {
    DebugTrace("CAudioCtx::Process ddsound init failed cuz no device or something \n");
    return -1;
  }

  if (m_bPlaying) {
    uint32_t play = 0;
    if (m_pDS->GetPlayCursor(&play) != SoundResult::Ok) {
      FlushLocked();
      DebugTrace("CAudioCtx::Process GetPlayCursor failed \n");
      return -1;
    }
    const int64_t p = play;
    const int64_t w = m_nWritePos;
    const int64_t half = static_cast<int64_t>(m_nBlockSize) * m_nBlocks / 2;
    // A writer behind the play cursor has either wrapped first or been overtaken. With 16160-byte
    // blocks, w 16160, p 953440 and wrap 969600, the queue is 32320 bytes, or 2000 ms. Without a
    // recorded wrap, or with p still in the first half, it counts as overtaken.
    if (w < p) {
      if (m_nWrapPos == 0 || p <= half) {
        // The play cursor overtook the writer: the sound ran dry.
        DebugTrace("CAudioCtx::Process Stop playing, &&&&&&&&&&&&&&&&&&&& play pos %d > current pos %d ,  diff %d\n",
                   static_cast<int>(p), static_cast<int>(w), static_cast<int>(p - w));
        // Clears m_bPlaying, so this same call goes on to write its chunk at position 0 and start
        // play again, with latency left at 0.
        FlushLocked();
      } else {
        *latency = static_cast<int>((w + m_nWrapPos - p) * 1000 / m_nBlockSize);
      }
    } else if (w - p > half) {
      // A lead of more than half the ring is not believed as a queue; it also arises when the play
      // cursor runs past the ring's end while the writer is still near it.
      DebugTrace(
          "CAudioCtx::Process Stop playing, &&&&&&&&&&&&&&&&&&&& current pos %d > play pos %d too much , diff %d\n",
          static_cast<int>(w), static_cast<int>(p), static_cast<int>(w - p));
      FlushLocked();
    } else {
      // Both positions are on the same lap again. A wrap left recorded would make a later
      // overtaking look like queued sound.
      m_nWrapPos = 0;
      *latency = static_cast<int>((w - p) * 1000 / m_nBlockSize);
    }
  } else {
    m_nWritePos = 0;
    m_nWrapPos = 0;
    if (m_pDS->SetPlayCursor(0) != SoundResult::Ok) {
      DebugTrace("CAudioCtx::Process SetPlayCursor failed \n");
      return -1;
    }
  }

  if (frame.fsize < 1 || frame.ftype != ft_imaadpcm || !frame.pData) {
    DebugTrace("CAudioCtx::Process audio data ????? afrm.fsize %d < 1 || afrm.ftype %d != ft_imaadpcm  \n",
               static_cast<int>(frame.fsize), static_cast<int>(frame.ftype));
    // The missing second is kept as silence, so the sound stays in step and
    // what the ring held from a minute ago does not play again.
    SoundLock gap;
    if (m_pDS->Lock(m_nWritePos, m_nBlockSize, &gap) == SoundResult::Ok) {
      if (gap.part1) FillSilence(gap.part1, gap.bytes1);
      if (gap.part2) FillSilence(gap.part2, gap.bytes2);
      m_pDS->Unlock(gap);
    }
    AdvanceWritePos();
    // Leaves before the start code below, so a gap does not start a stopped ring, and the next
    // call rewinds the writer.
    return 0;
  }

  SoundLock block;
  SoundResult r = m_pDS->Lock(m_nWritePos, m_nBlockSize, &block);
  if (r == SoundResult::BufferLost) {
    DebugTrace("CAudioCtx::Process1 sound buffer lost, restoring \n");
    // Tried once; its result is not needed because the second Lock tells whether the ring is back.
    m_pDS->Restore();
    r = m_pDS->Lock(m_nWritePos, m_nBlockSize, &block);
  }
  if (r != SoundResult::Ok) {
    DebugTrace("CAudioCtx::Process2 Lock failed: %s \n", SoundResultText(r));
    return -1;
  }
  // FillBlock writes one contiguous block, so a split or short range cannot be used. It is still
  // unlocked, since the device allows one lock at a time, and the write position stays put.
  if (block.bytes2 != 0 || block.bytes1 < m_nBlockSize || !block.part1) {
    m_pDS->Unlock(block);
    DebugTrace("CAudioCtx::Process Lock gave no whole block, Unlock continue\n");
    return -1;
  }
  // The result is ignored on purpose of timing: a chunk that does not decode has left a second of
  // silence, which takes its place in the queue like any other.
  FillBlock(frame, block.part1);
  m_pDS->Unlock(block);

  AdvanceWritePos();

  // Play begins after the first block is unlocked, so the device has sound at the cursor. The
  // volume is set again because a flush leaves the device muted.
  if (!m_bPlaying) {
    m_pDS->SetPlayCursor(0);
    m_pDS->SetVolume(m_nVolume);
    if (m_pDS->Play() == SoundResult::Ok) {
      m_bPlaying = true;
      DebugTrace("CAudioCtx::Process Audio start to play ~~~~~~~~~~~~ \n");
      return 0;
    }
    m_nWritePos = 0;
    m_nWrapPos = 0;
    DebugTrace("CAudioCtx::Process Start to play failed XXX \n");
    return -1;
  }
  return 0;
}

// Each getter locks by itself, so two read in a row, such as WritePos and WrapPos, may come from
// either side of a Process call.
uint32_t CAudioCtx::WritePos() const { std::lock_guard<std::mutex> l(m_mx); return m_nWritePos; }
uint32_t CAudioCtx::WrapPos() const { std::lock_guard<std::mutex> l(m_mx); return m_nWrapPos; }
bool CAudioCtx::Playing() const { std::lock_guard<std::mutex> l(m_mx); return m_bPlaying; }
int CAudioCtx::Volume() const { std::lock_guard<std::mutex> l(m_mx); return m_nVolume; }
uint16_t CAudioCtx::FormatTag() const { std::lock_guard<std::mutex> l(m_mx); return m_wFormatTag; }
uint16_t CAudioCtx::Channels() const { std::lock_guard<std::mutex> l(m_mx); return m_wChannels; }
uint32_t CAudioCtx::Rate() const { std::lock_guard<std::mutex> l(m_mx); return m_nRate; }
uint16_t CAudioCtx::Bits() const { std::lock_guard<std::mutex> l(m_mx); return m_wBits; }
uint32_t CAudioCtx::BlockSize() const { std::lock_guard<std::mutex> l(m_mx); return m_nBlockSize; }
uint32_t CAudioCtx::Blocks() const { std::lock_guard<std::mutex> l(m_mx); return m_nBlocks; }

}  // namespace zm
