/*
 * Builds a camera-style AVI recording in one memory buffer and places a finished one, with its
 * G-sensor and GPS blocks, in an area of an existing card image. The buffer starts as blank header
 * space; chunks go behind it while counters, size maxima and an index build up. Finish turns those
 * into the headers and idx1, after which the writer accepts no more frames. PlaceRecordingInArea
 * works without the writer, on the finished bytes.
 */
#include "CameraRecordingWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "AVIEnc.h"
#include "Bytes.h"
#include "ImaAdpcm.h"
#include "MediaTypes.h"

namespace zm {
namespace {

constexpr size_t kSector = 512;
// The list header takes 12 bytes, so 'movi' at 508 ends at 512 and the first chunk falls on a
// sector boundary. Index offsets count from kMoviType.
constexpr size_t kMoviList = 500;
constexpr size_t kMoviType = 508;
constexpr uint64_t kMaxFile = 0x7FFFFFFF;  // one RIFF chunk of AVI 1.0
constexpr uint32_t kIndexKeyFrame = 0x10;
constexpr uint32_t kHasIndex = 0x10;
constexpr uint32_t kInterleaved = 0x100;

void PutTag(uint8_t* p, const char (&tag)[5]) { put_le32(p, FourCC(tag)); }

void PutChunkHeader(uint8_t* p, const char (&tag)[5], uint32_t size) {
  PutTag(p, tag);
  put_le32(p + 4, size);
}

}  // namespace

CameraRecordingWriter::CameraRecordingWriter(const CameraRecordingSettings& settings)
    : m_s(settings), m_file(camera_avi::kFirstChunk, 0) {}

bool CameraRecordingWriter::AddChunk(uint32_t id, const uint8_t* data, size_t size, uint32_t flags) {
  if (m_finished) return false;
  // Both the chunk's size field and its index entry carry the rounded size: a 1001-byte frame is
  // stored as 1002, its last byte the zero from resize.
  const size_t stored = size + (size & 1);
  // Room for the chunk, its filler and the index entries still to come.
  if (m_file.size() + 8 + stored + 2 * kSector + 16 * (m_index.size() + 1) > kMaxFile) return false;
  const size_t at = m_file.size();
  m_file.resize(at + 8 + stored, 0);
  put_le32(m_file.data() + at, id);
  put_le32(m_file.data() + at + 4, static_cast<uint32_t>(stored));
  // An empty chunk may come with a null pointer, which memcpy must not get even for zero bytes.
  if (size) std::memcpy(m_file.data() + at + 8, data, size);
  // A chunk at file offset 512 gets offset 4, as the 'movi' tag itself takes the first four bytes.
  // Filler chunks get no entry.
  m_index.push_back({id, flags, static_cast<uint32_t>(at - kMoviType), static_cast<uint32_t>(stored)});
  m_maxChunk = std::max(m_maxChunk, static_cast<uint32_t>(stored));
  PadToSector();
  return true;
}

// A JUNK chunk from the end of the last chunk to the next sector boundary, or
// to the one after when the gap cannot hold a chunk header.
void CameraRecordingWriter::PadToSector() {
  const size_t end = m_file.size();
  size_t next = (end + kSector - 1) / kSector * kSector;
  if (next == end) return;
  // With a chunk ending at 1020 the gap to 1024 is only 4 bytes, so the filler runs to 1536 with
  // size 508.
  if (next - end < 8) next += kSector;
  m_file.resize(next, 0);
  PutChunkHeader(m_file.data() + end, "JUNK", static_cast<uint32_t>(next - end - 8));
}

bool CameraRecordingWriter::AddVideoFrame(const uint8_t* jpeg, size_t size) {
  if (!AddChunk(FourCC("00dc"), jpeg, size, kIndexKeyFrame)) return false;
  ++m_videoChunks;
  ++m_totalFrames;
  m_maxVideo = std::max(m_maxVideo, m_index.back().size);
  return true;
}

bool CameraRecordingWriter::RepeatLastFrame() {
  if (m_finished) return false;
  // Searches backwards past audio entries. The new entry points at the same stored chunk, so 30
  // frames and 2 repeats give 32 total frames but 30 video chunks.
  for (auto it = m_index.rbegin(); it != m_index.rend(); ++it) {
    if (it->ckid == FourCC("00dc")) {
      const AVIINDEX_ENTRY copy = *it;
      m_index.push_back(copy);
      ++m_totalFrames;
      return true;
    }
  }
  return false;
}

bool CameraRecordingWriter::AddAudioChunk(const uint8_t* data, size_t size) {
  if (!AddChunk(FourCC("01wb"), data, size, 0)) return false;
  ++m_audioChunks;
  m_audioBytes += m_index.back().size;
  return true;
}

// Fills the header space in place; nothing here may resize m_file, since f points into it. Must
// run before idx1 is appended, because the movie list size is taken from the current end of the
// file.
void CameraRecordingWriter::WriteHeaders() {
  uint8_t* f = m_file.data();
  const uint32_t fps = std::max<uint32_t>(m_s.fps, 1);
  const uint32_t moviSize = static_cast<uint32_t>(m_file.size() - kMoviType);  // before idx1

  PutChunkHeader(f + 0, "RIFF", 0);  // size set at the end of Finish
  PutTag(f + 8, "AVI ");
  // List sizes count from behind the size field: this list's contents run from 20 to 460, where
  // the JUNK chunk starts.
  PutChunkHeader(f + 12, "LIST", 460 - 20);
  PutTag(f + 20, "hdrl");

  PutChunkHeader(f + 24, "avih", 56);
  put_le32(f + 32, 1000000 / fps);
  const uint64_t moviBytes = moviSize;
  // Movie bytes divided by playing time: 3,000,000 bytes in 300 frames at 30 fps give 300,000
  // bytes a second. The product needs 64 bits, and the check for no frames avoids dividing by
  // zero.
  put_le32(f + 36, m_totalFrames ? static_cast<uint32_t>(std::min<uint64_t>(moviBytes * fps / m_totalFrames, 0xFFFFFFFF)) : 0);
  put_le32(f + 40, 0);                                     // padding granularity
  put_le32(f + 44, (m_s.writeIndex ? kHasIndex : 0) | kInterleaved);
  put_le32(f + 48, m_totalFrames);
  put_le32(f + 52, 0);                                     // initial frames
  put_le32(f + 56, 2);                                     // streams
  put_le32(f + 60, m_maxChunk + 8);
  put_le32(f + 64, m_s.width);
  put_le32(f + 68, m_s.height);

  // Video stream.
  PutChunkHeader(f + 88, "LIST", 356 - 96);
  PutTag(f + 96, "strl");
  PutChunkHeader(f + 100, "strh", 56);
  PutTag(f + 108, "vids");
  PutTag(f + 112, "MJPG");
  put_le32(f + 128, 1);                                    // scale
  put_le32(f + 132, fps);                                  // rate
  put_le32(f + 140, m_totalFrames);                        // length
  put_le32(f + 144, m_maxVideo);                           // suggested buffer size
  put_le32(f + 148, 0xFFFFFFFF);                           // quality: default
  put_le16(f + 160, static_cast<uint16_t>(m_s.width));     // frame rectangle right
  put_le16(f + 162, static_cast<uint16_t>(m_s.height));    // and bottom

  PutChunkHeader(f + 164, "strf", 40);
  put_le32(f + 172, 40);
  put_le32(f + 176, m_s.width);
  put_le32(f + 180, m_s.height);
  put_le16(f + 184, 1);                                    // planes
  put_le16(f + 186, 24);                                   // bits per pixel
  PutTag(f + 188, "MJPG");
  put_le32(f + 192, m_s.width * m_s.height * 3);

  PutChunkHeader(f + 212, "strd", kCameraInfoBlockSize);
  // Has to precede the three writes below, which land inside this block.
  std::memset(f + camera_avi::kInfoBlock, 0, kCameraInfoBlockSize);
  std::memcpy(f + camera_avi::kStartTime, m_s.start, 6);
  std::memcpy(f + camera_avi::AVI_GSENSOR_XYZ_ADDR, m_s.gsensorSetting, 3);
  f[camera_avi::kGroupKey] = m_s.groupKey;

  // Audio stream: IMA ADPCM, one block a unit.
  const uint32_t blocksPerSecond = kCameraSampleRate / ImaSamplesPerBlock(kCameraAdpcmBlock);
  PutChunkHeader(f + 356, "LIST", 460 - 364);
  PutTag(f + 364, "strl");
  PutChunkHeader(f + 368, "strh", 56);
  PutTag(f + 376, "auds");
  put_le32(f + 396, kCameraAdpcmBlock);                    // scale
  // At 8080 Hz a 256-byte block holds 505 samples, so 16 blocks or 4096 bytes make a second. Rate
  // over scale is then 16 units a second, matching the length in blocks.
  put_le32(f + 400, kCameraAdpcmBlock * blocksPerSecond);  // rate: bytes a second
  put_le32(f + 408, static_cast<uint32_t>(m_audioBytes / kCameraAdpcmBlock));  // length in blocks
  put_le32(f + 412, kCameraAudioChunk);
  put_le32(f + 416, 0xFFFFFFFF);
  put_le32(f + 420, kCameraAdpcmBlock);                    // sample size: one block

  PutChunkHeader(f + 432, "strf", 20);
  put_le16(f + 440, 0x11);                                 // IMA ADPCM
  put_le16(f + 442, 1);                                    // mono
  put_le32(f + 444, kCameraSampleRate);
  put_le32(f + 448, kCameraAdpcmBlock * blocksPerSecond);  // average bytes a second
  put_le16(f + 452, kCameraAdpcmBlock);                    // block align
  put_le16(f + 454, 4);                                    // bits per sample
  put_le16(f + 456, 2);                                    // extra bytes
  put_le16(f + 458, static_cast<uint16_t>(ImaSamplesPerBlock(kCameraAdpcmBlock)));

  PutChunkHeader(f + 460, "JUNK", kMoviList - 468);
  std::memset(f + 468, 0, kMoviList - 468);

  // Runs from the 'movi' tag through the last filler; with no chunks it is 4, the tag alone.
  PutChunkHeader(f + kMoviList, "LIST", moviSize);
  PutTag(f + kMoviType, "movi");
}

std::vector<uint8_t> CameraRecordingWriter::Finish() {
  // A second call returns an empty vector, as the first moved the file out.
  if (m_finished) return {};
  m_finished = true;
  WriteHeaders();
  if (m_s.writeIndex) {
    const size_t at = m_file.size();
    m_file.resize(at + Idx1ChunkBytes(m_index.size()), 0);
    PutIdx1Chunk(m_file.data() + at, m_index);
  }
  // Set last since it covers idx1 too; the 8 bytes left out are the RIFF tag and this field.
  put_le32(m_file.data() + 4, static_cast<uint32_t>(m_file.size() - 8));
  m_index.clear();
  return std::move(m_file);
}

std::vector<uint8_t> MakeCameraDataBlock(const char (&tag)[5], const std::vector<uint8_t>& data) {
  // Rounds header plus data up to whole sectors: 504 data bytes fill one sector, 505 take two, and
  // empty data still yields one sector with size 0.
  std::vector<uint8_t> block((data.size() + 8 + kSector - 1) / kSector * kSector, 0);
  PutTag(block.data(), tag);
  put_le32(block.data() + 4, static_cast<uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), block.begin() + 8);
  return block;
}

std::vector<uint8_t> MakeGSensorBlock(const std::vector<GSensorSample>& samples) {
  std::vector<uint8_t> data(samples.size() * kGSensorSampleSize);
  for (size_t i = 0; i < samples.size(); ++i) PutGSensorSample(samples[i], data.data() + i * kGSensorSampleSize);
  return MakeCameraDataBlock("ZMGS", data);
}

std::vector<uint8_t> MakeGpsBlock(const std::vector<GpsRaw>& records) {
  std::vector<uint8_t> data(records.size() * kGpsRawRecordSize);
  for (size_t i = 0; i < records.size(); ++i) PutGpsRaw(records[i], data.data() + i * kGpsRawRecordSize);
  return MakeCameraDataBlock("ZMGI", data);
}

// Checks sizes, alignment and the image before the first pwrite. A later write error can leave
// earlier parts in place: the AVI goes first, then the G-sensor block, then the GPS block.
bool PlaceRecordingInArea(const std::string& imagePath, int64_t areaStart, const std::vector<uint8_t>& avi,
                          const std::vector<GSensorSample>* gsensor, const std::vector<GpsRaw>* gps,
                          std::string* err) {
  auto fail = [&](const std::string& why) {
    if (err) *err = why;
    return false;
  };
  if (static_cast<int64_t>(avi.size()) > kCameraAviLimit)
    return fail("recording of " + std::to_string(avi.size()) + " bytes does not fit its area (at most " +
                std::to_string(kCameraAviLimit) + " bytes before the G-sensor block)");
  std::vector<uint8_t> gsBlock, gpsBlock;
  if (gsensor) gsBlock = MakeGSensorBlock(*gsensor);
  if (gps) gpsBlock = MakeGpsBlock(*gps);
  if (gsBlock.size() > kCameraBlockSpace)
    return fail("G-sensor track of " + std::to_string(gsensor->size()) + " samples does not fit its block");
  if (gpsBlock.size() > kCameraBlockSpace)
    return fail("GPS track of " + std::to_string(gps->size()) + " records does not fit its block");
  if (areaStart < 0 || areaStart % static_cast<int64_t>(kSector) != 0)
    return fail("recording area at " + std::to_string(areaStart) + " is not on a sector boundary");

  const int fd = ::open(imagePath.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail(imagePath + ": " + std::strerror(errno));
  struct stat st {};
  // A pwrite past the end would enlarge the file, so the whole 128 MiB area has to lie within it
  // already.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || areaStart + kCameraAreaSize > st.st_size) {
    ::close(fd);
    return fail(imagePath + ": recording area at " + std::to_string(areaStart) + " lies outside the image");
  }
  std::string why;
  // Continues after partial writes and retries on EINTR; a zero return counts as an error, or the
  // loop might never end. Once `why` is set, later calls write nothing, so the first error is the
  // one reported.
  auto put = [&](int64_t at, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (why.empty() && done < bytes.size()) {
      const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<int64_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) why = imagePath + ": " + (n < 0 ? std::strerror(errno) : "short write");
      else done += static_cast<size_t>(n);
    }
  };
  put(areaStart, avi);
  if (gsensor) put(areaStart + camera_avi::kGSensorBlock, gsBlock);
  if (gps) put(areaStart + camera_avi::kGpsBlock, gpsBlock);
  if (::close(fd) != 0 && why.empty()) why = imagePath + ": " + std::strerror(errno);
  if (!why.empty()) return fail(why);
  return true;
}

}  // namespace zm
