// Records shared by the container reader and writer, the codecs and the
// player: stream formats, video frame buffers, audio chunk records, the AVI
// index record and four-character codes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zm {

// Video kinds.
constexpr uint32_t VIDEO_NONE = 0;
constexpr uint32_t VIDEO_RGB15 = 3;
constexpr uint32_t VIDEO_BGR24 = 7;
constexpr uint32_t VIDEO_MJPEG = 16;
constexpr uint32_t VIDEO_JPEG = 17;

// Audio kinds.
constexpr uint32_t AUDIO_NONE = 0;
constexpr uint32_t AUDIO_8_MONO = 1;
constexpr uint32_t AUDIO_8_STEREO = 2;
constexpr uint32_t AUDIO_16_MONO = 3;
constexpr uint32_t AUDIO_16_STEREO = 4;

struct VideoFormat {
  uint32_t kind = VIDEO_NONE;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytesPerLine = 0;
};

struct AudioFormat {
  uint32_t kind = AUDIO_NONE;
  uint32_t sampleRate = 0;
};

// A four-character code as the 32-bit little-endian value of its bytes in
// file order, so FourCC("00dc") == get_le32("00dc").
constexpr uint32_t FourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

// The 16-byte AVI index record. `offset` counts from the movie list's type
// field: the chunk header lies at movie-data-start - 4 + offset.
struct AVIINDEX_ENTRY {
  uint32_t ckid = 0;
  uint32_t flags = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

// One compressed video frame. Made zero-filled with a reference count of 1
// and data storage of `capacity` bytes (width x height x 3); Release drops a
// reference and frees the buffer at zero. Any thread may release.
struct VideoFrameBuffer {
  VideoFormat format;
  uint32_t dataSize = 0;
  uint8_t* data = nullptr;
  uint32_t owner = 0;       // play-list index, written by the play controller
  int64_t ptsNs = 0;
  uint32_t frameNumber = 0;
  std::atomic<uint32_t> refCount{1};
  uint32_t capacity = 0;    // bytes of `data`

  // Null when the storage cannot be allocated.
  static VideoFrameBuffer* Create(const VideoFormat& format, uint32_t capacity);
  void AddRef() { refCount.fetch_add(1); }
  void Release();

 private:
  VideoFrameBuffer() = default;
};

// One audio chunk; the data area lies in the same allocation behind the
// record. Made zero-filled.
struct AudioChunk {
  AudioFormat format;
  uint32_t dataSize = 0;
  uint32_t reserved = 0;
  uint8_t* data = nullptr;
  uint32_t owner = 0;
  int64_t ptsNs = 0;
  uint32_t capacity = 0;    // bytes of the data area

  // Null when it cannot be allocated.
  static AudioChunk* Create(uint32_t capacity);
  // Returns a record with room for `capacity` bytes, keeping the fields;
  // `old` is freed when a new record is made. Null (old kept) on failure.
  static AudioChunk* Grow(AudioChunk* old, uint32_t capacity);
  static void Free(AudioChunk* chunk);
};

// A movie chunk of any kind, as ReadChunk hands it out.
struct ChunkRecord {
  uint32_t id = 0;
  uint32_t size = 0;
  uint8_t* data = nullptr;
  uint32_t capacity = 0;

  static ChunkRecord* Create(uint32_t capacity);
  static void Free(ChunkRecord* chunk);
};

}  // namespace zm
