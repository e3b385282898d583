#include "RecoverJob.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "Bytes.h"
#include "CSourceBoxCtx.h"
#include "CStoReader.h"
#include "CameraCard.h"
#include "CameraRecords.h"
#include "DebugTrace.h"
#include "HostStorage.h"
#include "ImaAdpcm.h"
#include "JobTypes.h"
#include "LookupDrive.h"
#include "MediaTypes.h"
#include "ZMAVICodec.h"

namespace zm {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kVideoId = FourCC("00dc");
constexpr uint32_t kAudioId = FourCC("01wb");
constexpr uint32_t kJunkId = FourCC("JUNK");
constexpr int64_t kSector = kSectorSize;
// Largest chunk taken as a frame: what the card jobs read in one request.
constexpr uint32_t kMaxChunk = kJobSectorBufBytes - 2 * kSectorSize;
constexpr uint32_t kDefaultFps = 30;
constexpr uint32_t kBlockSpace = 0x8000;

int64_t SectorFloor(int64_t a) { return a / kSector * kSector; }
int64_t SectorCeil(int64_t a) { return (a + kSector - 1) / kSector * kSector; }

struct Chunk {
  uint32_t id;
  int64_t at;     // chunk header on the card
  uint32_t size;  // data bytes
};

bool ReadAt(CStoReader& dev, int64_t at, void* buf, uint32_t n) {
  return dev.SetDevicePointer64(at) && dev.ReadDevice(buf, n);
}

// The chunk walk of the index repair, reading only: data chunks lie on
// sector boundaries, JUNK fillers are stepped over, and the walk ends at
// the first sector that starts no chunk of the movie list.
bool WalkChunks(CStoReader& dev, int64_t S, std::vector<Chunk>* out) {
  const int64_t limit = S + camera_avi::kGSensorBlock;
  uint8_t buf[2 * kSectorSize];
  int64_t pos = S + camera_avi::kFirstChunk;
  while (pos + 8 <= limit) {
    const int64_t sector = SectorFloor(pos);
    const uint32_t within = static_cast<uint32_t>(pos - sector);
    if (!ReadAt(dev, sector, buf, within + 8 > kSectorSize ? 2 * kSectorSize : kSectorSize)) return false;
    const uint32_t id = get_le32(buf + within);
    const uint32_t size = get_le32(buf + within + 4);
    const int64_t next = pos + 8 + size + (size & 1);
    if ((id == kVideoId || id == kAudioId) && pos % kSector == 0) {
      if (next > limit || size > kMaxChunk) break;
      out->push_back({id, pos, size});
      pos = next;
    } else if (id == kJunkId && next <= limit) {
      pos = next;
    } else if (pos % kSector != 0) {
      pos = SectorCeil(pos);
    } else {
      break;
    }
  }
  return true;
}

// The frame rate the camera recorded at: the most common number of video
// chunks in a second (the video chunks before each audio chunk), taking the
// larger on a tie; seconds the camera filled with repeats count short.
uint32_t FpsOf(const std::vector<Chunk>& chunks) {
  std::map<uint32_t, int> counts;
  uint32_t k = 0;
  for (const Chunk& c : chunks) {
    if (c.id == kVideoId) {
      ++k;
    } else {
      if (k > 0) ++counts[k];
      k = 0;
    }
  }
  uint32_t best = 0;
  int bestN = 0;
  for (const auto& [fps, n] : counts)
    if (n >= bestN) best = fps, bestN = n;
  return best > 0 && best <= 120 ? best : kDefaultFps;
}

// A camera data block (GPS or G-sensor) at `at`: its data, or nothing when
// the tag is missing or the size cannot be the camera's.
std::vector<uint8_t> ReadBlock(CStoReader& dev, int64_t at, uint32_t tag) {
  std::vector<uint8_t> block(kBlockSpace);
  if (!ReadAt(dev, at, block.data(), kSectorSize) || get_le32(block.data()) != tag) return {};
  const uint32_t n = get_le32(block.data() + 4);
  if (n == 0 || n > kBlockSpace - 8) return {};
  const uint32_t whole = static_cast<uint32_t>(SectorCeil(n + 8));
  if (whole > kSectorSize && !ReadAt(dev, at + kSectorSize, block.data() + kSectorSize, whole - kSectorSize))
    return {};
  return std::vector<uint8_t>(block.begin() + 8, block.begin() + 8 + n);
}

struct AudioFree {
  void operator()(AudioChunk* c) const { AudioChunk::Free(c); }
};
struct FrameFree {
  void operator()(VideoFrameBuffer* f) const { f->Release(); }
};

// Writes the chunks of one area as an AVI like a backup file: MJPEG at the
// area's frame rate, 16-bit PCM at 8080 Hz, seconds short of frames filled
// with repeats as the index repair does, then the GPS and G-sensor tracks
// and the recording header.
void WriteArea(CStoReader& dev, const std::vector<Chunk>& chunks, const uint8_t* entry, RecoveredArea* a) {
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kJobSectorBufBytes]);
  std::unique_ptr<VideoFrameBuffer, FrameFree> frame(
      VideoFrameBuffer::Create(VideoFormat{VIDEO_MJPEG, a->width, a->height, 0}, kMaxChunk));
  std::unique_ptr<AudioChunk, AudioFree> audio(AudioChunk::Create(kCameraPcmSecondBytes));
  if (!buf || !frame || !audio) {
    a->error = "out of memory";
    return;
  }
  audio->format = AudioFormat{AUDIO_16_MONO, kCameraSampleRate};

  ZMAVICodec codec;
  const VideoFormat video{VIDEO_MJPEG, a->width, a->height, 0};
  const VideoPrivate priv{{'M', 'J', 'P', 'G'}, {'M', 'J', 'P', 'G'}, 3};
  const AudioFormat sound{AUDIO_16_MONO, kCameraSampleRate};
  errno = 0;
  if (codec.AVIEnc::Open(a->file.c_str(), &video, &priv, a->fps, &sound) != 0) {
    const int err = errno;
    a->error = "cannot create " + a->file + (err ? std::string(" (") + std::strerror(err) + ")" : std::string());
    // An open that got as far as creating the file leaves it empty.
    std::error_code ec;
    if (fs::is_regular_file(a->file, ec) && fs::file_size(a->file, ec) == 0) fs::remove(a->file, ec);
    a->file.clear();
    return;
  }
  bool ok = true;
  auto fail = [&](const std::string& why) {
    if (a->error.empty()) a->error = why;
    ok = false;
  };

  // Reads a chunk's data into buf; false when the card refuses.
  auto readChunk = [&](const Chunk& c) {
    return ReadAt(dev, c.at, buf.get(), static_cast<uint32_t>(SectorCeil(8 + int64_t{c.size})));
  };
  std::vector<IndexEntry> pending;  // video chunks of the current second, by position in `chunks`
  auto writeSecond = [&](bool complete) {
    const auto filled = complete ? CompleteSecond(pending, a->fps) : pending;
    uint32_t last = UINT32_MAX;
    for (const IndexEntry& e : filled) {
      if (!ok) return;
      if (e.offset == last) {
        if (codec.WriteDummyVideo() != 0) fail("writing " + a->file + " failed");
        else ++a->frames;
        continue;
      }
      const Chunk& c = chunks[e.offset];
      if (!readChunk(c)) {
        fail("the card could not be read at byte " + std::to_string(c.at));
        return;
      }
      const uint8_t* data = buf.get() + 8;
      if (c.size < 4 || data[0] != 0xFF || data[1] != 0xD8) continue;  // not a JPEG any more
      std::memcpy(frame->data, data, c.size);
      frame->dataSize = c.size;
      if (codec.WriteVideo(frame.get()) != 0) {
        fail("writing " + a->file + " failed");
        return;
      }
      last = e.offset;
      ++a->frames;
      ++a->framesFound;
    }
    pending.clear();
  };

  for (uint32_t i = 0; i < chunks.size() && ok; ++i) {
    const Chunk& c = chunks[i];
    if (c.id == kVideoId) {
      pending.push_back({kVideoId, 0x10, i, c.size});
      continue;
    }
    writeSecond(true);
    if (!ok) break;
    if (!readChunk(c)) {
      fail("the card could not be read at byte " + std::to_string(c.at));
      break;
    }
    int got = 0;
    if (c.size == kCameraAudioChunk)
      got = ImaAdpcmDecode(buf.get() + 8, audio->data, c.size, kCameraAdpcmBlock, true);
    if (got != static_cast<int>(kCameraPcmSecondBytes)) std::memset(audio->data, 0, kCameraPcmSecondBytes);
    audio->dataSize = kCameraPcmSecondBytes;
    if (codec.WriteAudio(audio.get()) != 0) fail("writing " + a->file + " failed");
    ++a->seconds;
  }
  if (ok) writeSecond(false);

  // The camera's tracks at the area's end, if they survived.
  const std::vector<uint8_t> gps = ReadBlock(dev, a->areaStart + camera_avi::kGpsBlock, FourCC("ZMGI"));
  const std::vector<uint8_t> gs = ReadBlock(dev, a->areaStart + camera_avi::kGSensorBlock, FourCC("ZMGS"));
  if (ok && codec.Finish() != 0) fail("writing " + a->file + " failed");
  if (ok && gps.size() >= kGpsRawRecordSize) {
    const uint32_t n = static_cast<uint32_t>(gps.size() / kGpsRawRecordSize * kGpsRawRecordSize);
    if (!codec.WriteGPSData(gps.data(), n)) fail("writing " + a->file + " failed");
    a->gpsRecords = n / kGpsRawRecordSize;
  }
  if (ok && gs.size() >= kGSensorSampleSize) {
    const uint32_t n = static_cast<uint32_t>(gs.size() / kGSensorSampleSize * kGSensorSampleSize);
    uint8_t header[kGSensorHeaderSize] = {};
    put_le32(header, n);
    if (!codec.WriteGSensorData(gs.data(), n, header)) fail("writing " + a->file + " failed");
    a->gsensorSamples = n / kGSensorSampleSize;
  }
  // The recording header as a backup writes it; the start time is unknown.
  uint8_t header[kRecordingHeaderSize] = {};
  std::memcpy(header, "0400", 4);
  header[rec_header::kNameChar] = entry[0] == 0xE5 || entry[0] == 0 ? 'P' : entry[0];
  header[rec_header::kResolution] = ResolutionCodeOf(a->width, a->height);
  header[rec_header::kFps] = static_cast<uint8_t>(a->fps);
  put_le32(header + rec_header::kTotalFrames, a->frames);
  if (ok && !codec.WriteHeader(header)) fail("writing " + a->file + " failed");
  if (codec.AVIEnc::Close() != 0) fail("writing " + a->file + " failed");
  a->complete = ok;
  if (!ok && a->frames == 0) {
    // Nothing of the recording got into it: no empty file is left behind.
    std::error_code ec;
    fs::remove(a->file, ec);
    a->file.clear();
  }
  a->firstTime = 0;
  a->lastTime = a->fps > 0 && a->frames > 0 ? static_cast<double>(a->frames - 1) / a->fps : 0;
}

std::string EntryName(const uint8_t* e) {
  std::string name;
  for (int i = 0; i < 8 && e[i] != 0 && e[i] != ' '; ++i)
    name += i == 0 && e[i] == 0xE5 ? '?' : (e[i] >= 0x20 && e[i] < 0x7F ? static_cast<char>(e[i]) : '_');
  return name;
}

// A name fit for a file: letters, digits, '-' and '_' only.
std::string FileSafe(const std::string& s) {
  std::string out;
  for (char c : s) out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
  return out.empty() ? "AREA" : out;
}

}  // namespace

bool JpegSize(const uint8_t* p, size_t n, uint32_t* width, uint32_t* height) {
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  size_t i = 2;
  while (i + 4 <= n) {
    if (p[i] != 0xFF) return false;
    const uint8_t marker = p[i + 1];
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;
    const size_t len = (static_cast<size_t>(p[i + 2]) << 8) | p[i + 3];
    if (len < 2) return false;
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (i + 9 > n) return false;
      *height = (static_cast<uint32_t>(p[i + 5]) << 8) | p[i + 6];
      *width = (static_cast<uint32_t>(p[i + 7]) << 8) | p[i + 8];
      return *width > 0 && *height > 0;
    }
    i += 2 + len;
  }
  return false;
}

RecoverReport RecoverDeletedRecordings(const std::string& card, const std::string& outDir,
                                       const std::function<void(int, int)>& progress) {
  RecoverReport rep;
  std::string why;
  if (!Host().RegisterCard(card, &why)) {
    rep.message = why;
    return rep;
  }
  DriveLookup lookup;
  if (!LookupDrive(card, &lookup)) {
    rep.message = "the card is not among the host's removable drives and registered cards";
    return rep;
  }
  CStoReader dev;
  DeviceCloser closer{dev};
  if (!dev.OpenDevice(lookup.physicalDrive, Access::Read, kOpenNormal, lookup.diskId)) {
    rep.message = IsAccessDenied(dev.LastError()) ? "no permission to read the card's drive"
                                                  : "the card's drive could not be opened";
    return rep;
  }
  CameraCardLayout layout;
  const int rc = RecogniseCameraCard([&](int64_t at, uint8_t* s) { return ReadAt(dev, at, s, kSectorSize); }, &layout);
  if (rc != kCardOk) {
    rep.message = "the card does not carry the camera's layout (result " + std::to_string(rc) + ")";
    return rep;
  }
  std::vector<uint8_t> catalog(kCatalogBytes);
  if (!ReadAt(dev, layout.catalogAddr, catalog.data(), kCatalogBytes)) {
    rep.message = "the card's catalog could not be read";
    return rep;
  }
  const int64_t cardBytes = dev.DeviceSizeBytes();
  std::error_code ec;
  fs::create_directories(outDir, ec);
  if (ec || !fs::is_directory(outDir)) {
    rep.message = "cannot create the folder " + outDir;
    return rep;
  }

  for (int i = 0; i < kCatalogEntries; ++i) {
    if (progress) progress(i, kCatalogEntries);
    const uint8_t* e = catalog.data() + i * kCatalogEntrySize;
    const uint8_t attr = e[11];
    if (e[0] != 0 && e[0] != 0xE5 && (attr & 0x18) != 0) continue;  // a directory or a volume label
    const int32_t cluster = static_cast<int32_t>((static_cast<uint32_t>(get_le16(e + 20)) << 16) | get_le16(e + 26));
    const uint32_t size = get_le32(e + 28);
    if (!AreaInsideCard(layout.catalogAddr, cluster, size, cardBytes) || size < camera_avi::kGpsBlock + kBlockSpace)
      continue;
    const int64_t S = AreaStartOf(layout.catalogAddr, cluster);
    uint8_t first[kSectorSize];
    if (!ReadAt(dev, S, first, kSectorSize)) continue;
    // A recording with its header whose entry is live is no loss; an entry
    // marked deleted ('D' or 0xE5) or blank is recovered even with its header.
    const bool entryGone = e[0] == 0 || e[0] == 0xE5 || e[0] == 'D';
    if (get_le32(first) == FourCC("RIFF") && !entryGone) continue;

    std::vector<Chunk> chunks;
    if (!WalkChunks(dev, S, &chunks)) continue;
    const auto firstVideo = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.id == kVideoId; });
    if (firstVideo == chunks.end()) continue;

    RecoveredArea a;
    a.catalogIndex = i;
    a.name = EntryName(e);
    a.areaStart = S;
    a.fps = FpsOf(chunks);
    // The picture size from the first frame that still is a JPEG.
    std::vector<uint8_t> head(kSectorSize * 4);
    for (auto c = firstVideo; c != chunks.end() && a.width == 0; ++c) {
      if (c->id != kVideoId) continue;
      if (ReadAt(dev, c->at, head.data(), static_cast<uint32_t>(head.size())))
        JpegSize(head.data() + 8, std::min<size_t>(c->size, head.size() - 8), &a.width, &a.height);
    }
    if (a.width == 0) continue;  // no frame left to show
    a.file = (fs::path(outDir) / (FileSafe(a.name) + "-" + std::to_string(i) + "-recovered.avi")).string();
    WriteArea(dev, chunks, e, &a);
    DebugTrace("recover: %s (slot %d): %u frames, %u seconds\n", a.name.c_str(), i, a.frames, a.seconds);
    rep.areas.push_back(std::move(a));
  }
  if (progress) progress(kCatalogEntries, kCatalogEntries);
  rep.ok = true;
  return rep;
}

}  // namespace zm
