/*
 * Parses an AVI file once at open and then reads video and audio through cursors into the result.
 * OpenRead checks the RIFF header and lets ParseChunk fill a State with the stream headers, the
 * movie list ranges and the idx1 entries. Reads locate a chunk, mostly through FindChunk, which
 * follows the index or scans the movie lists; the file then stands at the chunk's data, so the
 * payload read must come next. Video, audio and mixed reads have separate cursors but share the
 * counters that times are computed from. SeekVideo resets and realigns all of these together.
 */
#include "AVIDec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Bytes.h"
#include "CameraRecords.h"
#include "DebugTrace.h"

namespace zm {
namespace {

// These codes are compared with what get_le32 reads from the file, so the first character sits in
// the low byte.
constexpr uint32_t kRIFF = FourCC("RIFF");
constexpr uint32_t kLIST = FourCC("LIST");
constexpr uint32_t kAVI = FourCC("AVI ");
constexpr uint32_t kAVIX = FourCC("AVIX");
constexpr uint32_t kMovi = FourCC("movi");
constexpr uint32_t kAvih = FourCC("avih");
constexpr uint32_t kStrh = FourCC("strh");
constexpr uint32_t kStrf = FourCC("strf");
constexpr uint32_t kStrd = FourCC("strd");
constexpr uint32_t kDmlh = FourCC("dmlh");
constexpr uint32_t kIdx1 = FourCC("idx1");
constexpr uint32_t kVids = FourCC("vids");
constexpr uint32_t kAuds = FourCC("auds");
constexpr uint32_t kMJPG = FourCC("MJPG");
constexpr uint32_t k00db = FourCC("00db");
constexpr uint32_t k00dc = FourCC("00dc");
constexpr uint32_t k01wb = FourCC("01wb");

// Frames and audio chunks above this are refused whatever the header claims:
// the camera's are a few hundred KiB at most.
constexpr uint64_t kMaxChunk = 64u << 20;
// Nested lists deeper than this are not entered.
constexpr int kMaxDepth = 16;

bool IsVideoId(uint32_t id) { return id == k00db || id == k00dc; }

// ParseChunk takes an unknown top-level chunk for real when all four id bytes lie between space
// and tilde; leftovers such as zero bytes fail this and end the walk.
bool Printable(uint32_t id) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = static_cast<uint8_t>(id >> (8 * i));
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// One switch shared by all readers, since SetWalkTrace is static.
bool g_walkTrace = false;

}  // namespace

// Everything that belongs to one open file. Its existence is what marks the file as open, so each
// open starts from a fresh, zeroed State and a failed open must drop it again.
struct AVIDec::State {
  uint32_t formType = 0;
  // Raw payloads of the avih, strh and strf chunks. Fields are decoded on demand, and bytes that
  // the file does not supply stay zero, which the code below treats as absent.
  uint8_t mainHeader[56] = {};
  uint8_t videoStream[48] = {};
  uint8_t audioStream[48] = {};
  uint8_t bitmap[40] = {};
  uint8_t wave[16] = {};
  uint32_t dmlFrames = 0;
  uint32_t streamType = 0;  // of the strh being parsed
  // The chunks of one movi list: start is the first byte after the "movi" type field, and size
  // leaves those four bytes out.
  struct Range {
    int64_t start;
    int64_t size;
  };
  std::vector<Range> movies;
  std::vector<AVIINDEX_ENTRY> index;
  // Set by an idx1 chunk even if no entry of it could be read, so it does not promise a non-empty
  // index.
  bool hasIndex = false;
  VideoFormat video;
  AudioFormat audio;
  // Positions for scanning the movie lists; the Idx fields below are the same cursors for reading
  // by index. FindChunk moves one or the other, not both.
  int64_t audioPos = 0, videoPos = 0, anyPos = 0;
  uint32_t audioIdx = 0, videoIdx = 0, anyIdx = 0;
  // Number of the next video frame, counted from the start of the file.
  int nextVideo = 0;
  // Frames added to video timestamps after a seek, so that the first frame lands on a whole
  // second.
  int dummy = 0;
  // Chunks passed so far. As a chunk counts as one second of sound, this is also the time of the
  // next one in seconds.
  uint32_t audioChunks = 0;
  uint64_t audioBytes = 0;
  uint8_t info[kCameraInfoBlockSize] = {};
  int64_t fileSize = 0;

  uint32_t UsPerFrame() const { return get_le32(mainHeader); }
  // For a file from AVIEnc this counts the frames of the first RIFF alone, not those in its
  // extensions.
  uint32_t TotalFrames() const { return get_le32(mainHeader + 16); }
  uint32_t Width() const { return get_le32(mainHeader + 32); }
  uint32_t Height() const { return get_le32(mainHeader + 36); }
};

void AVIDec::SetWalkTrace(bool on) { g_walkTrace = on; }

AVIDec::AVIDec(FileIOInstance* io) : m_pIO(io) {}

AVIDec::~AVIDec() { Close(); }

void AVIDec::Close() {
  // The file object is closed only while a State exists; the failure paths of OpenRead reset it so
  // that nothing is closed twice.
  if (m_state && m_pIO) m_pIO->Close();
  m_state.reset();
}

// A short read counts as a failure. The file position moves, so a caller that hands the position
// on must seek again afterwards.
bool AVIDec::ReadAt(int64_t pos, void* buf, uint32_t n) {
  if (pos < 0) return false;
  m_pIO->Seek(pos, 0);
  return m_pIO->Read(buf, n) == n;
}

int AVIDec::Open(const char* path, bool parse) {
  Close();
  return OpenRead(path, parse) ? 0 : 1;
}

bool AVIDec::OpenRead(const char* path, bool parse) {
  if (!m_pIO || !path) return false;
  m_state = std::make_unique<State>();
  State& s = *m_state;
  // Reading needs no write access: a recording on a read-only medium plays.
  if (!m_pIO->Open(path, "rb")) {
    DebugTrace("open %s: %s\n", path, std::strerror(errno ? errno : ENOENT));
    m_state.reset();
    return false;
  }
  // For failures after the file was opened: closes it and drops the State, so IsOpen reports
  // false.
  auto fail = [&] {
    m_pIO->Close();
    m_state.reset();
    return false;
  };
  uint8_t head[12];
  if (!ReadAt(0, head, 12) || get_le32(head) != kRIFF) return fail();
  const uint32_t form = get_le32(head + 8);
  if (form != kAVI && form != kAVIX) return fail();
  s.formType = form;
  // Without parsing, the form type is all that is known; no movie list or index has been recorded.
  if (!parse) return true;

  s.fileSize = m_pIO->Seek(0, 2);
  // ParseChunk returns the full length of a chunk with its header. A result of -1 ends the walk,
  // but what was found up to there is kept.
  for (int64_t pos = 0; pos < s.fileSize;) {
    const int64_t len = ParseChunk(pos, 0);
    if (len <= 0) break;
    pos += len;
  }
  if (s.TotalFrames() == 0 || s.index.empty())
    DebugTrace("AVIDec::avi_open_read - totoal frame == %d index count %d \n", s.TotalFrames(),
               static_cast<int>(s.index.size()));
  // FindChunk in index mode and SeekVideo take movies[0] without a check, so a parsed file without
  // a movie list must not stay open.
  if (s.movies.empty()) {
    DebugTrace("AVIDec::avi_open_read - no movi chunk");
    return fail();
  }
  s.audioPos = s.videoPos = s.anyPos = s.movies[0].start;
  s.audioIdx = s.videoIdx = s.anyIdx = 0;

  const uint16_t tag = get_le16(s.wave);
  const uint16_t channels = get_le16(s.wave + 2);
  const uint16_t bits = get_le16(s.wave + 14);
  if (get_le32(s.audioStream) == kAuds) {
    uint32_t kind = AUDIO_NONE;
    if (tag == 1 || tag == 2) kind = bits == 8 ? AUDIO_8_MONO : bits == 16 ? AUDIO_16_MONO : AUDIO_NONE;
    else if (tag == 0x11) kind = bits == 4 ? AUDIO_8_MONO : bits == 8 ? AUDIO_16_MONO : AUDIO_NONE;
    // Each stereo kind is one above its mono kind, in the order of the names below: 16-bit mono is
    // 3 and becomes 4.
    if (kind != AUDIO_NONE && channels > 1) ++kind;
    s.audio.kind = kind;
    s.audio.sampleRate = get_le32(s.wave + 4);
    static const char* names[] = {"none", "8-bit mono", "8-bit stereo", "16-bit mono", "16-bit stereo"};
    DebugTrace("avi: audio is %s @ %d Hz\n", names[kind], s.audio.sampleRate);
  }
  if (get_le32(s.videoStream) == kVids) {
    const uint32_t handler = get_le32(s.videoStream + 4);
    const uint16_t bpp = get_le16(s.bitmap + 14);
    uint32_t kind = VIDEO_NONE, lineBits = 0;
    if (handler == 0 && bpp == 15) { kind = VIDEO_RGB15; lineBits = 15; }
    else if (handler == 0 && bpp == 24) { kind = VIDEO_BGR24; lineBits = 24; }
    else if (handler == kMJPG) kind = VIDEO_MJPEG;
    if (kind != VIDEO_NONE) {
      s.video.kind = kind;
      s.video.width = get_le32(s.bitmap + 4);
      s.video.height = get_le32(s.bitmap + 8);
      // A 640 pixel wide BGR24 picture gives 640 * 24 / 8 = 1920 bytes. For MJPEG lineBits is 0,
      // and so is the line length.
      s.video.bytesPerLine = s.video.width * lineBits / 8;
      DebugTrace("avi: video is %s, %dx%d @ %d fps\n", kind == VIDEO_MJPEG ? "MJPEG" : "RGB", s.video.width,
                 s.video.height, Fps());
    }
  }
  return true;
}

// Handles the chunk at pos and, for lists, its children by recursion. Returns the distance to the
// next sibling, or -1 when the enclosing walk should stop.
int64_t AVIDec::ParseChunk(int64_t pos, int level) {
  State& s = *m_state;
  uint8_t h[8];
  if (!ReadAt(pos, h, 8)) return -1;
  const uint32_t id = get_le32(h);
  // Kept in 64 bits so that adding a size near 4 GiB to a position cannot wrap.
  const int64_t size = get_le32(h + 4);
  if (g_walkTrace) DebugTrace("%*s%4.4s <0x%x>\n", level * 2, "", reinterpret_cast<const char*>(h), (unsigned)size);

  // At the top level only RIFF chunks count: what follows them is either
  // appended camera data (read elsewhere) or, inside a card's recording
  // area, whatever an older recording left behind.
  if (level == 0 && id != kRIFF) {
    // Appended chunks are stepped over, because another RIFF may follow them. A zero size or an
    // unprintable id means there is no chunk structure left to follow.
    if (!Printable(id) || size == 0) return -1;
    return size + 8;
  }

  if (id == kRIFF || id == kLIST) {
    uint8_t t[4];
    if (!ReadAt(pos + 8, t, 4)) return -1;
    const uint32_t type = get_le32(t);
    if (g_walkTrace) DebugTrace("%*s[list type is %4.4s]\n", level * 2, "", reinterpret_cast<const char*>(t));
    if (id == kRIFF) s.formType = type;
    if (id == kLIST && type == kMovi) {
      if (s.movies.size() == s.movies.capacity()) s.movies.reserve(s.movies.size() + 16);
      // The chunks inside a movie list are not visited here: only the range is stored, which keeps
      // opening a long recording quick. A file may hold several such lists, one per RIFF.
      s.movies.push_back({pos + 12, size - 4});
      if (g_walkTrace)
        DebugTrace("%*s[movie data list: 0x%llx+0x%llx]\n", level * 2, "", (unsigned long long)(pos + 12),
                   (unsigned long long)(size - 4));
    } else if (level < kMaxDepth) {
      // The children start after the 12 bytes of id, size and type and end at pos + 8 + size, as
      // size counts the type field too.
      for (int64_t child = pos + 12; child < pos + 8 + size;) {
        const int64_t len = ParseChunk(child, level + 1);
        if (len < 1) break;
        child += len;
      }
    }
    return size + 8;
  }

  if (id == kAvih) {
    // The min keeps an oversized chunk from running past the array; a shorter one fills just its
    // first bytes.
    ReadAt(pos + 8, s.mainHeader, static_cast<uint32_t>(std::min<int64_t>(size, 56)));
  } else if (id == kStrh) {
    uint8_t sh[48] = {};
    ReadAt(pos + 8, sh, static_cast<uint32_t>(std::min<int64_t>(size, 48)));
    // Remembered for the strf chunk, which does not say what stream it describes. This relies on
    // strh coming before its strf.
    s.streamType = get_le32(sh);
    if (s.streamType == kAuds) std::memcpy(s.audioStream, sh, 48);
    else if (s.streamType == kVids) std::memcpy(s.videoStream, sh, 48);
    if (g_walkTrace) DebugTrace("%*s[header type is %4.4s]\n", level * 2, "", reinterpret_cast<const char*>(sh));
  } else if (id == kStrf) {
    if (s.streamType == kAuds) ReadAt(pos + 8, s.wave, static_cast<uint32_t>(std::min<int64_t>(size, 16)));
    else if (s.streamType == kVids) ReadAt(pos + 8, s.bitmap, static_cast<uint32_t>(std::min<int64_t>(size, 40)));
  } else if (id == kStrd) {
    // Any other size is ignored, and a failed read is wiped, so the block is either complete or
    // zero.
    if (size == kCameraInfoBlockSize && !ReadAt(pos + 8, s.info, kCameraInfoBlockSize))
      std::memset(s.info, 0, sizeof s.info);
  } else if (id == kDmlh) {
    uint8_t d[4] = {};
    if (ReadAt(pos + 8, d, 4)) s.dmlFrames = get_le32(d);
  } else if (id == kIdx1) {
    // A truncated file keeps the entries that are there.
    const int64_t avail = std::max<int64_t>(0, s.fileSize - (pos + 8));
    // Rounded down to whole 16-byte entries: with 1000 bytes left of a 1600-byte index, 992 are
    // read and 62 entries kept.
    const int64_t bytes = std::min(size, avail) / 16 * 16;
    s.index.clear();
    // Set before reading. If no entry survives and the header counts frames, FindChunk reports the
    // end at once instead of scanning.
    s.hasIndex = true;
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    if (bytes > 0 && !ReadAt(pos + 8, raw.data(), static_cast<uint32_t>(bytes))) raw.clear();
    s.index.resize(raw.size() / 16);
    for (size_t i = 0; i < s.index.size(); ++i) {
      const uint8_t* e = raw.data() + 16 * i;
      s.index[i] = {get_le32(e), get_le32(e + 4), get_le32(e + 8), get_le32(e + 12)};
    }
  } else if (size == 0) {
    // An empty chunk of an unknown kind ends the enclosing list; otherwise zeroed space would be
    // walked eight bytes at a time.
    return -1;
  }
  return size + 8;
}

// Whole frames per second, rounded down: AVIEnc stores scale 33333 and rate 1000000 for 30 fps,
// and the division gives 30 again. A zero scale gives 0, which SeekVideo refuses.
int AVIDec::Fps() const {
  const uint32_t scale = get_le32(m_state->videoStream + 20);
  const uint32_t rate = get_le32(m_state->videoStream + 24);
  return scale ? static_cast<int>(rate / scale) : 0;
}

// Finds the next chunk with one of the ids, moves the caller's cursor past it and leaves the file
// at its data. Chunks with other ids are passed over, which is why video and audio need cursors of
// their own.
AVIDec::Found AVIDec::FindChunk(const uint32_t* ids, int nids, uint32_t& indexPos, int64_t& readPos) {
  State& s = *m_state;
  auto wanted = [&](uint32_t id) { return std::find(ids, ids + nids, id) != ids + nids; };
  if (s.hasIndex && s.TotalFrames() != 0) {
    const auto& movie = s.movies[0];
    for (uint32_t i = indexPos; i < s.index.size(); ++i) {
      const AVIINDEX_ENTRY& e = s.index[i];
      if (!wanted(e.ckid)) continue;
      // The chunk must lie inside the first movie list.
      const int64_t data = movie.start + e.offset + 4;
      // Offsets count from the "movi" field, four bytes before movie.start, and the data follows
      // an 8-byte header, hence the + 4 above: offset 4 is a header at movie.start with data at
      // movie.start + 8. A chunk out of range leaves indexPos alone, so later calls stop here as
      // well.
      if (data + e.size > movie.start + movie.size) return {-1, 0};
      indexPos = i + 1;
      m_pIO->Seek(data, 0);
      if (g_walkTrace) DebugTrace("avi: chunk %4.4s: 0x%llx+0x%x\n", reinterpret_cast<const char*>(&e.ckid),
                                  (unsigned long long)data, e.size);
      return {e.size, e.ckid};
    }
    indexPos = static_cast<uint32_t>(s.index.size());
    return {-1, 0};
  }
  // Scanning mode: first find the list that holds readPos, its end being exclusive.
  size_t r = 0;
  while (r < s.movies.size() && !(readPos >= s.movies[r].start && readPos < s.movies[r].start + s.movies[r].size))
    ++r;
  if (r == s.movies.size()) {
    // Between ranges: go on at the next one that starts later.
    r = 0;
    while (r < s.movies.size() && s.movies[r].start < readPos) ++r;
    if (r == s.movies.size()) return {-1, 0};
    readPos = s.movies[r].start;
  }
  for (;;) {
    // Fewer than 8 bytes left cannot hold a header. The continue checks the next list in the same
    // way, so empty lists are passed too.
    if (readPos + 8 > s.movies[r].start + s.movies[r].size) {
      if (++r == s.movies.size()) return {-1, 0};
      readPos = s.movies[r].start;
      continue;
    }
    uint8_t h[8];
    if (!ReadAt(readPos, h, 8)) return {-1, 0};
    const uint32_t id = get_le32(h);
    const uint32_t size = get_le32(h + 4);
    if (id == 0 && size == 0) {
      // Blank space: nothing was written past here in this list (a recording
      // cut short inside an area that was never filled). Stepping through it
      // eight bytes at a time could take millions of reads.
      readPos = s.movies[r].start + s.movies[r].size;
      continue;
    }
    const int64_t data = readPos + 8;
    // Advanced before the id is tested, so the cursor is past the chunk whether it is returned or
    // skipped.
    readPos += static_cast<int64_t>(size) + 8;
    if (wanted(id)) {
      m_pIO->Seek(data, 0);
      return {size, id};
    }
  }
}

// A 1920 x 1080 picture gives 6220800 bytes. The product is formed in 64 bits and capped at
// kMaxChunk, so odd header sizes cannot wrap it.
uint32_t AVIDec::FrameCapacity() const {
  if (!m_state) return 0;
  const uint64_t cap = static_cast<uint64_t>(m_state->video.width) * m_state->video.height * 3;
  return static_cast<uint32_t>(std::min<uint64_t>(cap, kMaxChunk));
}

// Common path of the video calls: passes over `skip` frames, then reads one unless `read` is
// false. Returns 0 on success, -1 when closed or at the end, and -2 when there is no fitting
// buffer or the data cannot be read.
int AVIDec::ReadVideo(VideoFrameBuffer** slot, int skip, bool allocate, bool read) {
  if (!m_state) return -1;
  State& s = *m_state;
  // With a frame count of zero in the header, no more video is handed out once the first frame is
  // passed.
  if (s.TotalFrames() == 0 && s.nextVideo > 0) return -1;
  static const uint32_t ids[] = {k00db, k00dc};
  // Skipping counts each frame, so numbers and times stay right. If the end comes midway, the
  // frames already passed stay passed.
  for (int i = 0; i < skip; ++i) {
    if (FindChunk(ids, 2, s.videoIdx, s.videoPos).length < 0) return -1;
    ++s.nextVideo;
  }
  if (!read) return 0;
  const Found f = FindChunk(ids, 2, s.videoIdx, s.videoPos);
  if (f.length < 0) return -1;
  // Counted before the buffer is checked: a frame refused below is used up, and the next call goes
  // on with the one after it.
  const int frame = s.nextVideo++;
  VideoFrameBuffer* b = *slot;
  if (!b) {
    if (!allocate) return -2;
    b = VideoFrameBuffer::Create(s.video, FrameCapacity());
    if (!b) return -2;
    *slot = b;
  }
  if (static_cast<uint64_t>(f.length) > b->capacity) {
    DebugTrace("AVIDec::ReadVideoFrame - frame %d of %lld bytes refused \n", frame, (long long)f.length);
    return -2;
  }
  b->format = s.video;
  b->dataSize = static_cast<uint32_t>(f.length);
  if ((s.video.kind == VIDEO_MJPEG || s.video.kind == VIDEO_JPEG) && f.length > 0 &&
      m_pIO->Read(b->data, b->dataSize) != b->dataSize)
    return -2;
  b->frameNumber = static_cast<uint32_t>(frame);
  // Frame 60 at 33333 us without padding is at 60 * 33333 * 1000 = 1999980000 ns. After a seek,
  // dummy shifts this to match the audio.
  b->ptsNs = static_cast<int64_t>(s.dummy + frame) * s.UsPerFrame() * 1000;
  return 0;
}

// The slot is the local parameter and allocation is off, so the caller's buffer is filled or
// refused but not replaced.
int AVIDec::ReadVideoFrameInto(VideoFrameBuffer* buffer, int skip) {
  if (!buffer || !buffer->data) return -2;
  return ReadVideo(&buffer, skip, false, true);
}

int AVIDec::ReadVideoFrame(VideoFrameBuffer** buffer, int skip) {
  if (!buffer) return -2;
  return ReadVideo(buffer, skip, true, true);
}

int AVIDec::SkipVideoFrames(int count) {
  VideoFrameBuffer* none = nullptr;
  return ReadVideo(&none, count, false, false);
}

// Works like ReadVideo, with the same results, but the chunk buffer can grow when `allocate` is
// set.
int AVIDec::ReadAudio(AudioChunk** slot, bool allocate, bool read) {
  if (!m_state) return -1;
  State& s = *m_state;
  if (s.TotalFrames() == 0) return -1;
  Found f{-1, 0};
  // Guesses where the next chunk is: a second of video entries, then one of audio. At 30 fps the
  // first is entry 30; audioIdx becomes 31 and the next guess is entry 61. If the guess misses,
  // FindChunk searches from audioIdx.
  const uint64_t k = static_cast<uint64_t>(Fps()) + s.audioIdx;
  if (s.hasIndex && k < s.index.size() && s.index[k].ckid == k01wb) {
    const AVIINDEX_ENTRY& e = s.index[k];
    const auto& movie = s.movies[0];
    const int64_t data = movie.start + e.offset + 4;
    if (data + e.size > movie.start + movie.size) return -1;
    m_pIO->Seek(data, 0);
    s.audioIdx = static_cast<uint32_t>(k + 1);
    f = {e.size, k01wb};
  } else {
    static const uint32_t ids[] = {k01wb};
    f = FindChunk(ids, 1, s.audioIdx, s.audioPos);
  }
  if (f.length < 0) return -1;
  // The time is the chunk's number in seconds. The counters advance before the size checks, so
  // skipped or refused chunks still take up their second.
  const int64_t pts = static_cast<int64_t>(s.audioChunks) * 1000000000;
  s.audioBytes += static_cast<uint64_t>(f.length);
  ++s.audioChunks;
  if (!read) return 0;
  if (static_cast<uint64_t>(f.length) > kMaxChunk) return -2;
  const uint32_t len = static_cast<uint32_t>(f.length);
  AudioChunk* c = *slot;
  if (!c || c->capacity < len) {
    if (!allocate) return -2;
    c = AudioChunk::Grow(c, len);
    if (!c) return -2;
    *slot = c;
  }
  c->format = s.audio;
  c->dataSize = len;
  c->ptsNs = pts;
  if (len > 0 && m_pIO->Read(c->data, len) != len) return -2;
  return 0;
}

int AVIDec::ReadAudioChunkInto(AudioChunk* record) {
  if (!record || !record->data) return -2;
  return ReadAudio(&record, false, true);
}

int AVIDec::ReadAudioChunk(AudioChunk** record) {
  if (!record) return -2;
  return ReadAudio(record, true, true);
}

int AVIDec::SkipAudioChunk() {
  AudioChunk* none = nullptr;
  return ReadAudio(&none, false, false);
}

// Hands out video and audio in file order through a cursor of its own, yet advances the frame and
// audio counters that the separate reads use for their times.
int AVIDec::ReadChunk(ChunkRecord** record) {
  if (!m_state || !record) return -1;
  State& s = *m_state;
  static const uint32_t ids[] = {k00db, k00dc, k01wb};
  const Found f = FindChunk(ids, 3, s.anyIdx, s.anyPos);
  if (f.length < 0) return -1;
  if (IsVideoId(f.id)) ++s.nextVideo;
  else ++s.audioChunks;
  if (!*record) {
    *record = ChunkRecord::Create(FrameCapacity());
    if (!*record) return -2;
  }
  ChunkRecord* c = *record;
  c->id = f.id;
  c->size = static_cast<uint32_t>(f.length);
  // Id and size are already filled in, so on -2 the caller can still see which chunk did not fit.
  if (c->size > c->capacity) return -2;
  if (c->size > 0 && m_pIO->Read(c->data, c->size) != c->size) return -2;
  return 0;
}

// Goes to the start of the second that holds `frame` and returns the frame number chosen, which
// can differ from the one asked for. The readers are rewound first, so a -1 leaves them at the
// beginning.
int AVIDec::SeekVideo(int frame) {
  if (!m_state) return -1;
  State& s = *m_state;
  s.nextVideo = 0;
  s.dummy = 0;
  s.audioChunks = 0;
  s.audioBytes = 0;
  s.audioPos = s.videoPos = s.anyPos = s.movies[0].start;
  s.audioIdx = s.videoIdx = s.anyIdx = 0;
  const int fps = Fps();
  if (!s.hasIndex || s.TotalFrames() == 0 || fps <= 0) return -1;
  if (s.index.empty()) return 0;

  // v numbers the video entries; cand is the index entry to start from and candFrame its frame
  // number. Example at 30 fps with an audio chunk after every 30 frames: for frame 45, cand
  // becomes entry 31 (frame 30), and the walk stops at the audio entry 61 with audioChunks at 1.
  int v = 0;
  int64_t cand = -1;
  int candFrame = 0;
  bool afterAudio = false, reached = false;
  for (size_t i = 0; i < s.index.size(); ++i) {
    const AVIINDEX_ENTRY& e = s.index[i];
    if (IsVideoId(e.ckid)) {
      if (cand < 0) {
        cand = static_cast<int64_t>(i);
        candFrame = v;
      }
      // The first video entry after an audio chunk begins a new second, so it becomes the new
      // candidate.
      if (afterAudio) {
        cand = static_cast<int64_t>(i);
        candFrame = v;
        afterAudio = false;
        s.videoIdx = static_cast<uint32_t>(i);
      }
      if (v >= frame) reached = true;
      // Ends the walk when no audio chunk has turned up for more than 30 frames past the wanted
      // one; reading then starts at the frame reached.
      if (static_cast<int64_t>(v) > static_cast<int64_t>(frame) + 30) {
        cand = static_cast<int64_t>(i);
        candFrame = v;
        s.videoIdx = static_cast<uint32_t>(i);
        break;
      }
      ++v;
    } else if (e.ckid == k01wb) {
      s.audioBytes += e.size;
      s.audioPos = s.movies[0].start + e.offset - 4;
      s.audioIdx = static_cast<uint32_t>(i);
      afterAudio = true;
      // This chunk closes the wanted second. It is left uncounted because it is the one to be read
      // next.
      if (reached) break;
      ++s.audioChunks;
    } else {
      DebugTrace("AVIDec::SeekVideo data error index %d \n", static_cast<int>(i));
    }
  }
  if (cand < 0) return s.nextVideo;

  s.nextVideo = candFrame;
  // Audio restarts from the video entry, not from the audio entry met last, because ReadAudio adds
  // a second's worth of entries to audioIdx: 31 + 30 = 61 in the example.
  s.audioIdx = s.anyIdx = s.videoIdx;
  s.videoPos = s.anyPos = s.movies[0].start - 4 + s.index[static_cast<size_t>(cand)].offset;
  // Whole seconds of video before the candidate. If as many audio chunks came before it, both
  // streams are aligned and need no correction.
  int64_t t = candFrame / fps;
  if (t == s.audioChunks) return candFrame;
  // Pads to the next full second: frame 45 at 30 fps gets 15 dummy frames, so its time is that of
  // frame 60, and t goes from 1 to 2.
  if (candFrame % fps != 0) {
    s.dummy = fps - candFrame % fps;
    DebugTrace("AVIDec::SeekVideo - Add dummy frames %d \n", s.dummy);
    ++t;
  }
  if (t != s.audioChunks)
    DebugTrace("AVIDec::SeekVideo - audio data does not match video data, video frames %d, time %d , audio count %d \n",
               candFrame, static_cast<int>(t), s.audioChunks);
  // Whichever stream is behind is moved forward. Late audio has its counter raised; late video
  // gets fps more dummy frames per missing second, so with t = 2 and 3 chunks the 15 above become
  // 45 and frame 45 plays at 3 s.
  if (s.audioChunks < t) {
    DebugTrace("AVIDec::SeekVideo - update audio from %d to %d \n", s.audioChunks, static_cast<int>(t));
    s.audioChunks = static_cast<uint32_t>(t);
  } else if (s.audioChunks > t) {
    s.dummy += static_cast<int>((s.audioChunks - t) * fps);
    DebugTrace("AVIDec::SeekVideo - Add dummy frames %d again \n", s.dummy);
  }
  return candFrame;
}

const VideoFormat* AVIDec::GetVideoFormat() const { return m_state ? &m_state->video : nullptr; }
const AudioFormat* AVIDec::GetAudioFormat() const {
  return m_state && m_state->audio.kind != AUDIO_NONE ? &m_state->audio : nullptr;
}
const uint8_t* AVIDec::GetWaveFormat() const { return m_state ? m_state->wave : nullptr; }
int64_t AVIDec::GetFrameDuration() const {
  return m_state ? static_cast<int64_t>(m_state->UsPerFrame()) * 1000 : 0;
}
uint32_t AVIDec::GetFrameRate() const { return m_state ? static_cast<uint32_t>(Fps()) : 0; }
uint32_t AVIDec::GetTotalFrames() const { return m_state ? m_state->TotalFrames() : 0; }
// Counts real frames alone: after a padded seek this is less than the ptsNs of the next frame,
// which includes the dummy frames.
int64_t AVIDec::GetVideoTime() const {
  return m_state ? static_cast<int64_t>(m_state->nextVideo) * m_state->UsPerFrame() * 1000 : 0;
}
int AVIDec::GetVideoFrameIndex() const { return m_state ? m_state->nextVideo : 0; }
uint32_t AVIDec::IndexCount() const { return m_state ? static_cast<uint32_t>(m_state->index.size()) : 0; }
// The static empty vector gives callers a valid reference even while nothing is open.
const std::vector<AVIINDEX_ENTRY>& AVIDec::Index() const {
  static const std::vector<AVIINDEX_ENTRY> none;
  return m_state ? m_state->index : none;
}
const uint8_t* AVIDec::CameraInfoBlock() const { return m_state ? m_state->info : nullptr; }
uint32_t AVIDec::AudioChunksRead() const { return m_state ? m_state->audioChunks : 0; }
int AVIDec::DummyFrames() const { return m_state ? m_state->dummy : 0; }
uint32_t AVIDec::FormType() const { return m_state ? m_state->formType : 0; }

}  // namespace zm
