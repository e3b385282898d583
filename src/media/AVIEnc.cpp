/*
 * Writes compressed video and PCM audio as chunks appended to an AVI file. The order of calls is
 * Open, any mix of writes, Finish for the index, then Close, which puts the final counts into the
 * headers. While m_extCount is 0, chunks go into the first RIFF and are indexed; once that exceeds
 * kRiffLimit, StartExtension opens AVIX parts whose chunks are not indexed. Size counters and
 * index entries advance after a chunk is completely written, and a failed write moves the file
 * back to its start, so counters and file position stay in step.
 */
#include "AVIEnc.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "Bytes.h"
#include "DebugTrace.h"

namespace zm {

namespace {

// Sizes of the header parts in bytes, which BuildHeaders must fill exactly: 12 for RIFF, 12 for
// the hdrl list and 8 + 56 for avih make 88. The stream lists add up in the same way, 12 + 56 + 48
// = 116 for video.
constexpr uint32_t kMainHeaderSize = 88;
constexpr uint32_t kVideoListSize = 116;
constexpr uint32_t kAudioListSize = 92;
constexpr uint32_t kOdmlListSize = 24;
constexpr uint32_t kMoviHeaderSize = 12;
constexpr uint32_t kExtHeaderSize = 24;
constexpr uint32_t kIndexGrowth = 256;
// Largest single write handed to the file layer, whose result is a signed
// 32-bit count.
constexpr uint32_t kMaxWrite = 1u << 30;

const uint32_t kVideoChunkId = FourCC("00db");
const uint32_t kAudioChunkId = FourCC("01wb");

struct AudioKindInfo {
  uint16_t channels;
  uint16_t bits;
};
// Audio kinds 1..4.
constexpr AudioKindInfo kAudioKinds[] = {{1, 8}, {2, 8}, {1, 16}, {2, 16}};

uint16_t BitCountOf(uint32_t videoKind) {
  if (videoKind == VIDEO_RGB15) return 15;
  return 24;  // VIDEO_BGR24 and the compressed kinds
}

bool IsRawVideoKind(uint32_t kind) { return kind == VIDEO_RGB15 || kind == VIDEO_BGR24; }

void PutId(uint8_t* p, const char (&id)[5]) { put_le32(p, FourCC(id)); }

// errno can be 0 after a short write, where strerror would give a misleading text.
const char* ErrorText(int err) { return err ? std::strerror(err) : "write failed"; }

}  // namespace

// The caller supplies 8 + 16 * entries.size() bytes at p. The size field leaves out the 8 header
// bytes: 3 entries give 48.
void PutIdx1Chunk(uint8_t* p, std::span<const AVIINDEX_ENTRY> entries) {
  put_le32(p, FourCC("idx1"));
  put_le32(p + 4, static_cast<uint32_t>(16 * entries.size()));
  p += 8;
  for (const AVIINDEX_ENTRY& e : entries) {
    put_le32(p, e.ckid);
    put_le32(p + 4, e.flags);
    put_le32(p + 8, e.offset);
    put_le32(p + 12, e.size);
    p += 16;
  }
}

AVIEnc::AVIEnc(FileIOInstance* io) : m_pIO(io) {}

// Returns all fields to the state of a new object, so nothing of an earlier recording, such as its
// index or extension count, reaches the next file.
void AVIEnc::Reset() {
  m_bOpen = false;
  m_bFinished = false;
  m_fileName.clear();
  m_video = {};
  m_audio = {};
  m_priv = {};
  m_frameRate = 0;
  m_bVideo = m_bAudio = false;
  m_channels = m_bitsPerSample = m_blockAlign = 0;
  m_audioBytesPerSec = 0;
  m_mainFlags = 0;
  m_riffFrames = m_headerSize = m_audioBytes = m_movieSize = 0;
  m_extCount = m_extFrames = m_extData = 0;
  m_extStart = 0;
  m_totalFrames = 0;
  m_index = {};
  m_nextChunkOffset = 0;
  m_indexSize = 0;
  m_bHaveVideo = false;
  m_lastVideoEntry = {};
  m_lastVideoPos = 0;
  m_lastVideoSize = 0;
}

int AVIEnc::Open(const char* fileName, const VideoFormat* video, const VideoPrivate* priv, uint32_t frameRate,
                 const AudioFormat* audio) {
  // A recording still open is closed first, without Finish, so it gets no index.
  if (m_bOpen) Close();
  return avi_open_write(fileName, video, priv, frameRate, audio) == 0 ? 0 : 1;
}

// Checks all parameters before touching the file, so a rejected call does not create or truncate
// one. m_bOpen is set last, and the write methods refuse to work without it.
int AVIEnc::avi_open_write(const char* fileName, const VideoFormat* video, const VideoPrivate* priv,
                           uint32_t frameRate, const AudioFormat* audio) {
  Reset();
  if (!fileName || !*fileName) {
    DebugTrace("AVIEnc::avi_open_write - Filename is NULL \n");
    return -1;
  }
  if (!m_pIO) {
    DebugTrace("AVIEnc::avi_open_write - no file access \n");
    return -1;
  }

  m_bVideo = video && video->kind != VIDEO_NONE;
  m_bAudio = audio && audio->kind != AUDIO_NONE;
  if (!m_bVideo && !m_bAudio) {
    DebugTrace("AVIEnc::avi_open_write - no video and no audio stream \n");
    return -1;
  }
  if (m_bVideo) {
    if (!priv) {
      DebugTrace("AVIEnc::avi_open_write - video stream without private record \n");
      return -1;
    }
    if (frameRate == 0) {
      DebugTrace("AVIEnc::avi_open_write - frame rate 0 \n");
      return -1;
    }
    // Only compressed frames are written; raw pictures would need a
    // conversion to bottom-up DIB rows that no caller asks for.
    if (IsRawVideoKind(video->kind)) {
      DebugTrace("AVIEnc::avi_open_write - video kind %u not supported \n", video->kind);
      return -1;
    }
    m_video = *video;
    m_priv = *priv;
    m_frameRate = frameRate;
  }
  if (m_bAudio) {
    if (audio->kind > AUDIO_16_STEREO) {
      DebugTrace("AVIEnc::avi_open_write - audio kind %u not supported \n", audio->kind);
      return -1;
    }
    const AudioKindInfo& k = kAudioKinds[audio->kind - 1];
    // Computed in 64 bits because the header fields hold 32: 48000 Hz in 16-bit stereo is 48000 *
    // 2 * 16 / 8 = 192000.
    const uint64_t bytesPerSec = static_cast<uint64_t>(audio->sampleRate) * k.channels * k.bits / 8;
    if (audio->sampleRate == 0 || bytesPerSec > std::numeric_limits<uint32_t>::max()) {
      DebugTrace("AVIEnc::avi_open_write - sample rate %u not supported \n", audio->sampleRate);
      return -1;
    }
    m_audio = *audio;
    m_channels = k.channels;
    m_bitsPerSample = k.bits;
    m_blockAlign = static_cast<uint16_t>(k.channels * k.bits / 8);
    m_audioBytesPerSec = static_cast<uint32_t>(bytesPerSec);
  }
  m_fileName = fileName;

  // Depends on the streams alone and stays fixed while the file is open, which allows the headers
  // to be rewritten in place. With video and audio it is 88 + 116 + 24 + 92 = 320.
  m_headerSize = kMainHeaderSize + (m_bVideo ? kVideoListSize + kOdmlListSize : 0) + (m_bAudio ? kAudioListSize : 0);
  m_movieSize = 4;  // the "movi" type field
  // File position of the first chunk, 332 for a header size of 320.
  m_nextChunkOffset = static_cast<int64_t>(m_headerSize) + kMoviHeaderSize;

  errno = 0;
  // Opened for reading too, because WriteDummyVideo may have to read the last frame back.
  if (!m_pIO->Open(fileName, "w+b")) {
    const char* err = std::strerror(errno);
    DebugTrace("open %s: %s\n", fileName, err);
    DebugTrace("AVIEnc::avi_open_write - Open %s failed: %s \n", fileName, err);
    Reset();
    return -1;
  }
  // The headers go out with the counts of an empty file, so the file is
  // consistent from the start; Close rewrites them with the final counts.
  std::vector<uint8_t> headers;
  BuildHeaders(headers);
  errno = 0;
  if (!WriteBytes(headers.data(), static_cast<uint32_t>(headers.size()))) {
    DebugTrace("AVIEnc::avi_open_write - Write %s failed: %s \n", fileName, ErrorText(errno));
    m_pIO->Close();
    Reset();
    return -1;
  }
  m_bOpen = true;
  return 0;
}

// Builds everything up to the first chunk from the current counters, at open and again at Close.
// The buffer starts zeroed, so fields not set here are 0.
void AVIEnc::BuildHeaders(std::vector<uint8_t>& out) const {
  out.assign(static_cast<size_t>(m_headerSize) + kMoviHeaderSize, 0);
  uint8_t* p = out.data();

  // Main header.
  PutId(p, "RIFF");
  // RIFF sizes leave out the first 8 bytes. The movi list adds 8 bytes of id and size to
  // m_movieSize, and these two eights cancel out, so the plain sum is right.
  put_le32(p + 4, m_headerSize + m_movieSize + m_indexSize);
  PutId(p + 8, "AVI ");
  PutId(p + 12, "LIST");
  put_le32(p + 16, m_headerSize - 20);
  PutId(p + 20, "hdrl");
  PutId(p + 24, "avih");
  put_le32(p + 28, 56);
  // Rounded down: 30 fps gives 33333. The stream header uses the same value as its scale, so both
  // headers state the same frame duration.
  const uint32_t usPerFrame = m_frameRate ? 1000000 / m_frameRate : 0;
  const uint32_t bytesPerPixel = m_bVideo ? m_priv.bytesPerPixel : 0;
  put_le32(p + 32, usPerFrame);
  put_le32(p + 36, bytesPerPixel * m_frameRate / 1000 + m_audioBytesPerSec);
  put_le32(p + 44, m_mainFlags);
  // Counts the first RIFF alone; the total including extensions goes into dmlh further down.
  put_le32(p + 48, m_riffFrames);
  put_le32(p + 56, (m_bVideo ? 1u : 0u) + (m_bAudio ? 1u : 0u));
  put_le32(p + 64, m_video.width);
  put_le32(p + 68, m_video.height);
  p += kMainHeaderSize;

  if (m_bVideo) {
    PutId(p, "LIST");
    put_le32(p + 4, kVideoListSize - 8);
    PutId(p + 8, "strl");
    PutId(p + 12, "strh");
    put_le32(p + 16, 48);
    uint8_t* h = p + 20;
    PutId(h, "vids");
    std::memcpy(h + 4, m_priv.handler, 4);
    put_le32(h + 20, usPerFrame);   // scale
    put_le32(h + 24, 1000000);      // rate
    put_le32(h + 32, m_riffFrames); // length
    PutId(p + 68, "strf");
    put_le32(p + 72, 40);
    uint8_t* b = p + 76;
    put_le32(b, 40);
    put_le32(b + 4, m_video.width);
    put_le32(b + 8, m_video.height);
    put_le16(b + 12, 1);
    put_le16(b + 14, BitCountOf(m_video.kind));
    std::memcpy(b + 16, m_priv.compression, 4);
    put_le32(b + 20, m_priv.bytesPerPixel * m_video.width * m_video.height);
    p += kVideoListSize;
  }

  if (m_bAudio) {
    PutId(p, "LIST");
    put_le32(p + 4, kAudioListSize - 8);
    PutId(p + 8, "strl");
    PutId(p + 12, "strh");
    put_le32(p + 16, 48);
    uint8_t* h = p + 20;
    PutId(h, "auds");
    // Rate divided by scale is the sample rate: 192000 / 4 = 48000. The length is counted in the
    // same units of m_blockAlign bytes.
    put_le32(h + 20, m_blockAlign);               // scale
    put_le32(h + 24, m_audioBytesPerSec);         // rate
    put_le32(h + 32, m_audioBytes / m_blockAlign); // length
    put_le32(h + 44, m_blockAlign);               // sample size
    PutId(p + 68, "strf");
    put_le32(p + 72, 16);
    uint8_t* w = p + 76;
    put_le16(w, 1);  // PCM
    put_le16(w + 2, m_channels);
    put_le32(w + 4, m_audio.sampleRate);
    put_le32(w + 8, m_audioBytesPerSec);
    put_le16(w + 12, m_blockAlign);
    put_le16(w + 14, m_bitsPerSample);
    p += kAudioListSize;
  }

  if (m_bVideo) {
    PutId(p, "LIST");
    put_le32(p + 4, kOdmlListSize - 8);
    PutId(p + 8, "odml");
    PutId(p + 12, "dmlh");
    put_le32(p + 16, 4);
    put_le32(p + 20, m_totalFrames);
    p += kOdmlListSize;
  }

  PutId(p, "LIST");
  put_le32(p + 4, m_movieSize);
  PutId(p + 8, "movi");
}

// Overwrites the start of the file and returns to the old position, even after a failed write. It
// relies on the headers being as long as those written at open; a longer set would run into the
// first chunk.
bool AVIEnc::RewriteHeaders() {
  const int64_t here = m_pIO->Tell(0);
  std::vector<uint8_t> headers;
  BuildHeaders(headers);
  bool ok = here >= 0 && m_pIO->Seek(0, 0) == 0 && WriteBytes(headers.data(), static_cast<uint32_t>(headers.size()));
  if (here < 0 || m_pIO->Seek(here, 0) != here) ok = false;
  return ok;
}

// Writes everything or fails. A length of 0 succeeds without looking at data, so an empty frame
// may come with a null pointer.
bool AVIEnc::WriteBytes(const void* data, uint32_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    const uint32_t n = len < kMaxWrite ? len : kMaxWrite;
    errno = 0;
    const int32_t r = m_pIO->Write(p, n);
    if (r < 0 || static_cast<uint32_t>(r) != n) {
      // Saved across the trace call, which could change errno before the caller reports it.
      const int err = errno;
      DebugTrace("write %s: %s\n", m_fileName.c_str(), ErrorText(err));
      errno = err;
      return false;
    }
    p += n;
    len -= n;
  }
  return true;
}

// Called before a chunk is written, so memory cannot run out between the bytes in the file and
// their index entry.
bool AVIEnc::ReserveIndexEntry() {
  if (m_index.size() < m_index.capacity()) return true;
  try {
    m_index.reserve(m_index.capacity() + kIndexGrowth);
  } catch (const std::bad_alloc&) {
    DebugTrace("AVIEnc - index memory failed (%zu entries) \n", m_index.size());
    return false;
  }
  return true;
}

bool AVIEnc::AddIndexEntry(uint32_t ckid, uint32_t flags, uint32_t size) {
  if (!ReserveIndexEntry()) return false;
  AVIINDEX_ENTRY e;
  e.ckid = ckid;
  e.flags = flags;
  // Offsets count from the "movi" field, 8 bytes past the headers: the first chunk at 332 with
  // headers of 320 gets 4. After a chunk of 1000 bytes the next is at 332 + 1008 = 1340 and gets
  // 1012.
  e.offset = static_cast<uint32_t>(m_nextChunkOffset - m_headerSize - 8);
  e.size = size;
  m_index.push_back(e);
  m_nextChunkOffset += static_cast<int64_t>(size) + 8;
  return true;
}

// Checks the state and the frame; WriteVideoData does the writing and also serves WriteDummyVideo.
int AVIEnc::WriteVideo(const VideoFrameBuffer* frame) {
  if (!m_bOpen || !m_bVideo || m_bFinished) {
    DebugTrace("AVIEnc::WriteVideo - no open video stream \n");
    return -1;
  }
  if (!frame || frame->dataSize > frame->capacity || (frame->dataSize && !frame->data) ||
      IsRawVideoKind(frame->format.kind)) {
    DebugTrace("AVIEnc::WriteVideo - bad frame \n");
    return -1;
  }
  return WriteVideoData(frame->data, frame->dataSize);
}

int AVIEnc::WriteVideoData(const uint8_t* data, uint32_t dataSize) {
  const bool indexed = m_extCount == 0;
  const uint32_t used = indexed ? m_movieSize : m_extData;
  // Leaves room for up to 3 padding bytes and the 8-byte header, so neither the padded size nor
  // the 32-bit list counter can wrap.
  if (dataSize > std::numeric_limits<uint32_t>::max() - 3 - 8 - used) {
    DebugTrace("AVIEnc::WriteVideo - frame of %u bytes too large \n", dataSize);
    return -1;
  }
  // Rounds up to a multiple of 4: 1001 bytes become 1004, with 3 zero bytes after the data. The
  // chunk header and the index both state the padded size.
  const uint32_t size = (dataSize + 3) & ~3u;
  if (indexed && !ReserveIndexEntry()) return -1;

  const int64_t start = m_pIO->Tell(0);
  if (start < 0) {
    DebugTrace("write %s: %s\n", m_fileName.c_str(), "position unknown");
    return -1;
  }
  uint8_t header[8];
  put_le32(header, kVideoChunkId);
  put_le32(header + 4, size);
  static const uint8_t kZeros[4] = {};
  if (!WriteBytes(header, 8) || !WriteBytes(data, dataSize) || !WriteBytes(kZeros, size - dataSize)) {
    // Drop the partial chunk so a later index or appended chunk follows the
    // last whole one.
    m_pIO->Seek(start, 0);
    return -1;
  }

  // From here on the chunk is complete in the file, so the counters may follow.
  ++m_totalFrames;
  m_bHaveVideo = true;
  // Position of the chunk's header in the file, kept for reading the frame back when it must be
  // repeated.
  m_lastVideoPos = start;
  m_lastVideoSize = size;
  if (indexed) {
    AddIndexEntry(kVideoChunkId, kVideoIndexFlags, size);  // room reserved above
    m_lastVideoEntry = m_index.back();
    m_movieSize += size + 8;
    ++m_riffFrames;
  } else {
    m_extData += size + 8;
    ++m_extFrames;
  }

  // Checked after each video frame but not after audio, so a new RIFF part begins right after a
  // picture. The part just closed may exceed kRiffLimit by its last chunks.
  const uint32_t current = m_extCount == 0 ? m_movieSize : m_extData;
  if (current > kRiffLimit && !StartExtension(false)) return -1;
  return 0;
}

// Audio chunks keep their exact size, without the padding video gets, so the sizes in the file
// match the sound data.
int AVIEnc::WriteAudio(const AudioChunk* chunk) {
  if (!m_bOpen || !m_bAudio || m_bFinished) {
    DebugTrace("AVIEnc::WriteAudio - no open audio stream \n");
    return -1;
  }
  if (!chunk || chunk->dataSize > chunk->capacity || (chunk->dataSize && !chunk->data)) {
    DebugTrace("AVIEnc::WriteAudio - bad audio chunk \n");
    return -1;
  }
  const bool indexed = m_extCount == 0;
  const uint32_t size = chunk->dataSize;
  const uint32_t used = indexed ? m_movieSize : m_extData;
  if (size > std::numeric_limits<uint32_t>::max() - 8 - used) {
    DebugTrace("AVIEnc::WriteAudio - chunk of %u bytes too large \n", size);
    return -1;
  }
  if (indexed && !ReserveIndexEntry()) return -1;

  const int64_t start = m_pIO->Tell(0);
  if (start < 0) {
    DebugTrace("write %s: %s\n", m_fileName.c_str(), "position unknown");
    return -1;
  }
  uint8_t header[8];
  put_le32(header, kAudioChunkId);
  put_le32(header + 4, size);
  if (!WriteBytes(header, 8) || !WriteBytes(chunk->data, size)) {
    m_pIO->Seek(start, 0);
    return -1;
  }
  if (indexed) {
    AddIndexEntry(kAudioChunkId, 0, size);
    m_movieSize += size + 8;
    // Not raised in extensions, so the length in the audio stream header covers the first RIFF, as
    // the video length does.
    m_audioBytes += size;
  } else {
    m_extData += size + 8;
  }
  return 0;
}

// Repeats the last frame to fill a gap in time. Before any extension this costs one more index
// entry for the same chunk: no bytes are written, so m_movieSize and m_nextChunkOffset stay as
// they are while both frame counts rise.
int AVIEnc::WriteDummyVideo() {
  if (!m_bOpen || !m_bVideo || m_bFinished) {
    DebugTrace("AVIEnc::WriteDummyVideo - no open video stream \n");
    return -1;
  }
  if (!m_bHaveVideo) {
    DebugTrace("AVIEnc::WriteDummyVideo - no video frame to repeat \n");
    return -1;
  }
  if (m_extCount == 0) {
    if (!ReserveIndexEntry()) return -1;
    m_index.push_back(m_lastVideoEntry);
    ++m_riffFrames;
    ++m_totalFrames;
    return 0;
  }

  // Extensions carry no index, so a repeated frame must be a real chunk;
  // an index-only repeat would count a frame that no reader can find.
  std::vector<uint8_t> frame;
  try {
    frame.resize(m_lastVideoSize);
  } catch (const std::bad_alloc&) {
    DebugTrace("AVIEnc::WriteDummyVideo - memory failed \n");
    return -1;
  }
  const int64_t here = m_pIO->Tell(0);
  const int64_t dataPos = m_lastVideoPos + 8;
  const bool read = here >= 0 && m_pIO->Seek(dataPos, 0) == dataPos &&
                    (m_lastVideoSize == 0 || m_pIO->Read(frame.data(), m_lastVideoSize) == m_lastVideoSize);
  // Goes back to the end of the file even if the read failed; otherwise the next chunk would
  // overwrite recorded data.
  if (here < 0 || m_pIO->Seek(here, 0) != here || !read) {
    DebugTrace("AVIEnc::WriteDummyVideo - cannot read back the last frame of %s \n", m_fileName.c_str());
    return -1;
  }
  // The size read back is already padded to 4, so the copy is as long as its source. It becomes
  // the last frame in turn.
  return WriteVideoData(frame.data(), m_lastVideoSize);
}

// The list size includes its 4-byte type, and the RIFF size adds the AVIX type and the list's id
// and size: 1008 bytes of chunks give 1012 and 1024.
bool AVIEnc::WriteExtensionHeader(uint32_t dataSize) {
  uint8_t h[kExtHeaderSize];
  PutId(h, "RIFF");
  put_le32(h + 4, dataSize + 16);
  PutId(h + 8, "AVIX");
  PutId(h + 12, "LIST");
  put_le32(h + 16, dataSize + 4);
  PutId(h + 20, "movi");
  return WriteBytes(h, kExtHeaderSize);
}

// Completes the extension that is open, if there is one, and starts another unless `finishing` is
// set. The first RIFF needs no completion here, because RewriteHeaders gives it its sizes at
// Close.
bool AVIEnc::StartExtension(bool finishing) {
  const int64_t here = m_pIO->Tell(0);
  if (here < 0) return false;
  if (m_extCount > 0) {
    // Complete the extension that is open with its final sizes.
    const bool ok = m_pIO->Seek(m_extStart, 0) == m_extStart && WriteExtensionHeader(m_extData);
    if (m_pIO->Seek(here, 0) != here || !ok) return false;
  }
  if (finishing) return true;
  // Written with sizes for no data, as the length is unknown until the next call patches it at
  // m_extStart.
  if (!WriteExtensionHeader(0)) {
    m_pIO->Seek(here, 0);
    return false;
  }
  m_extStart = here;
  ++m_extCount;
  m_extFrames = 0;
  m_extData = 0;
  DebugTrace("avi bigfile #%d\n", static_cast<int>(m_extCount));
  return true;
}

// Ends the writing of chunks and adds the index where one is possible. Later writes are refused,
// and a second call does nothing; after a failure it may be called again.
int AVIEnc::Finish() {
  if (!m_bOpen) return -1;
  if (m_bFinished) return 0;
  if (!m_bVideo) {
    m_bFinished = true;
    return 0;
  }
  // An index would have to follow the first movi list, but the extension already starts there.
  // Without idx1, AVIDec finds the frames by scanning the movie lists.
  if (m_extCount > 0) {
    if (!StartExtension(true)) return -1;
    m_indexSize = 0;
    m_bFinished = true;
    return 0;
  }

  const uint32_t entries = static_cast<uint32_t>(m_index.size());
  std::vector<uint8_t> chunk;
  try {
    chunk.resize(Idx1ChunkBytes(entries));
  } catch (const std::bad_alloc&) {
    DebugTrace("AVIEnc::Finish - index memory failed \n");
    return -1;
  }
  PutIdx1Chunk(chunk.data(), m_index);
  const int64_t start = m_pIO->Tell(0);
  if (start < 0 || !WriteBytes(chunk.data(), static_cast<uint32_t>(chunk.size()))) {
    if (start >= 0) m_pIO->Seek(start, 0);
    return -1;
  }
  // The flag and the size are set after the index is in the file, and reach the headers at Close.
  // A failed index is therefore not announced.
  m_mainFlags |= kHasIndexFlag;
  m_indexSize = entries * 16 + 8;
  m_bFinished = true;
  return 0;
}

// Carries on after a failure so that the file is closed in any case, and reports the failure in
// the result. It does not call Finish: a file closed without it has correct counts but no index.
int AVIEnc::Close() {
  if (!m_bOpen) return 0;
  bool ok = true;
  // Without Finish the open extension still carries the sizes of an empty
  // one; give it its real sizes so its chunks stay reachable.
  if (m_extCount > 0 && !m_bFinished && !StartExtension(true)) ok = false;
  // Comes after the last change to the sizes and before the file is closed, since the headers take
  // their values from the counters at this moment.
  if (!RewriteHeaders()) ok = false;
  errno = 0;
  if (m_pIO->Close() != 0) {
    DebugTrace("close %s: %s\n", m_fileName.c_str(), ErrorText(errno));
    ok = false;
  }
  m_bOpen = false;
  m_bFinished = false;
  m_index = {};
  return ok ? 0 : -1;
}

}  // namespace zm
