// Writes recordings the way the camera lays them out, byte for byte: the AVI
// with its fixed header offsets, the camera info block, 512-byte aligned movie
// chunks and idx1, and the G-sensor and GPS blocks at the end of a card's
// 128 MiB recording area. Used for the demo card and for test recordings.
//
// File layout written:
//      0 RIFF size 'AVI '
//     12 LIST size 'hdrl'
//     24   avih (56)       us per frame 32, total frames 48, width 64, height 68
//     88   LIST size 'strl'
//    100     strh (56)     'vids' 'MJPG', scale 1 at 128, rate = fps at 132
//    164     strf (40)     bitmap header
//    212     strd (136)    camera info block at 220: start 310, G-sensor
//                          settings 317, group key 321
//    356   LIST size 'strl'
//    368     strh (56)     'auds'
//    432     strf (20)     IMA ADPCM, mono, 8080 Hz, blocks of 256 bytes
//    460 JUNK (32)
//    500 LIST size 'movi'; chunks from 512, each on a 512-byte boundary with
//        JUNK chunks filling the gaps
// 508+sz idx1              (sz = movi size at 504)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CameraRecords.h"
#include "MediaTypes.h"

namespace zm {

constexpr int64_t kCameraAreaSize = 0x8000000;
// The AVI part must end before the G-sensor block of its area.
constexpr int64_t kCameraAviLimit = camera_avi::kGSensorBlock;
// Each camera data block has 32 KiB, header included.
constexpr uint32_t kCameraBlockSpace = 0x8000;

struct CameraRecordingSettings {
  uint32_t width = 1280;
  uint32_t height = 720;
  uint32_t fps = 30;
  uint8_t start[6] = {};           // year - 2000, month, day, hour, minute, second
  uint8_t gsensorSetting[3] = {};
  uint8_t groupKey = 0;
  bool writeIndex = true;          // false leaves idx1 out
};

// Builds one recording in memory. Chunks enter the movie list in call order;
// the camera writes, every second, `fps` video frames and then one audio chunk.
class CameraRecordingWriter {
 public:
  explicit CameraRecordingWriter(const CameraRecordingSettings& settings);

  // Appends a video chunk '00dc'. An odd-sized frame gets one zero byte so
  // that readers that round chunk sizes up to even and readers that do not
  // walk the movie list alike. False (nothing written) past 2 GiB.
  bool AddVideoFrame(const uint8_t* jpeg, size_t size);
  bool AddVideoFrame(const std::vector<uint8_t>& jpeg) { return AddVideoFrame(jpeg.data(), jpeg.size()); }
  // A frame the camera did not capture: one more index entry for the last
  // video chunk, counted in the total frames. False before the first frame.
  bool RepeatLastFrame();
  // Appends an audio chunk '01wb' (the camera's: 4096 bytes, one second).
  bool AddAudioChunk(const uint8_t* data, size_t size);
  bool AddAudioChunk(const std::vector<uint8_t>& data) { return AddAudioChunk(data.data(), data.size()); }

  uint32_t TotalFrames() const { return m_totalFrames; }  // video index entries
  uint32_t VideoChunks() const { return m_videoChunks; }
  uint32_t AudioChunks() const { return m_audioChunks; }

  // Closes the movie list, appends idx1 (unless left out), fills in the
  // headers and hands over the whole file. The writer is spent afterwards.
  std::vector<uint8_t> Finish();

 private:
  bool AddChunk(uint32_t id, const uint8_t* data, size_t size, uint32_t flags);
  void PadToSector();
  void WriteHeaders();

  CameraRecordingSettings m_s;
  std::vector<uint8_t> m_file;
  std::vector<AVIINDEX_ENTRY> m_index;
  uint32_t m_totalFrames = 0;
  uint32_t m_videoChunks = 0;
  uint32_t m_audioChunks = 0;
  uint64_t m_audioBytes = 0;
  uint32_t m_maxVideo = 0;
  uint32_t m_maxChunk = 0;
  bool m_finished = false;
};

// A camera data block: 4-byte tag, 32-bit data size, the data, zero-padded
// to whole 512-byte sectors.
std::vector<uint8_t> MakeCameraDataBlock(const char (&tag)[5], const std::vector<uint8_t>& data);
std::vector<uint8_t> MakeGSensorBlock(const std::vector<GSensorSample>& samples);  // 'ZMGS'
std::vector<uint8_t> MakeGpsBlock(const std::vector<GpsRaw>& records);             // 'ZMGI'

// Writes a recording into the recording area that starts at byte `areaStart`
// of the card image `imagePath`: the AVI at area offset 0, the G-sensor block
// at 0x7FF0000 and the GPS block at 0x7FF8000. A null track leaves its block
// as it is on the image. False with *err (nothing written) when the AVI does
// not end before 0x7FF0000, a block does not fit its 32 KiB, the area is not
// sector-aligned or lies outside the image; false with *err when a write fails.
bool PlaceRecordingInArea(const std::string& imagePath, int64_t areaStart, const std::vector<uint8_t>& avi,
                          const std::vector<GSensorSample>* gsensor, const std::vector<GpsRaw>* gps,
                          std::string* err);

}  // namespace zm
