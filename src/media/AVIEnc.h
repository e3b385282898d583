// The AVI writer of the backup job: MJPEG video chunks and PCM audio chunks
// in a RIFF AVI file with a legacy idx1 index, continued in OpenDML AVIX
// extensions once the movie data passes about 2 GB.
//
// File layout (little-endian):
//   0    RIFF size "AVI " LIST size "hdrl" "avih" 56 <main header>   88 bytes
//        LIST 108 "strl" "strh" 48 <vids> "strf" 40 <bitmap>        116 bytes (video)
//        LIST 84 "strl" "strh" 48 <auds> "strf" 16 <wave format>     92 bytes (audio)
//        LIST 16 "odml" "dmlh" 4 <frames of all RIFFs>               24 bytes (video)
//   H    LIST size "movi"                                             12 bytes
//        "00db" chunks padded with zeros to a multiple of 4, "01wb" chunks unpadded
//        "idx1" (only when no extension was started; offsets count from "movi")
//        per extension: RIFF size "AVIX" LIST size "movi" <chunks, not indexed>
// H is the header size. The RIFF size of the first RIFF is H + movie data
// size + idx1 size, so chunks a caller appends after Finish stay outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "FileIOInstance.h"
#include "MediaEncoderInstance.h"
#include "MediaTypes.h"

namespace zm {

// Bytes of the idx1 chunk of `entries` index records: its 8-byte header and
// 16 bytes a record.
constexpr size_t Idx1ChunkBytes(size_t entries) { return 8 + 16 * entries; }
// Writes the idx1 chunk of `entries` at `p`, which must hold
// Idx1ChunkBytes(entries.size()) bytes: "idx1", the records' size, then id,
// flags, offset and size of each record in order.
void PutIdx1Chunk(uint8_t* p, std::span<const AVIINDEX_ENTRY> entries);

class AVIEnc : public MediaEncoderInstance {
 public:
  // Movie data of one RIFF (or extension) beyond which the next video frame
  // goes into a new AVIX extension.
  static constexpr uint32_t kRiffLimit = 0x7D000000;
  static constexpr uint32_t kVideoIndexFlags = 0x12;
  static constexpr uint32_t kHasIndexFlag = 0x10;

  // Writes only through `io`, which must outlive the writer. The owner calls
  // Close before destroying `io`: the destructor frees memory but never
  // touches the file.
  explicit AVIEnc(FileIOInstance* io);
  AVIEnc(const AVIEnc&) = delete;
  AVIEnc& operator=(const AVIEnc&) = delete;
  ~AVIEnc() override = default;

  // Closes an open file first. 0 on success, 1 on failure (traced; the
  // writer stays closed). A null format or kind 0 leaves that stream out;
  // a video stream needs `priv` and a frame rate above 0.
  int Open(const char* fileName, const VideoFormat* video, const VideoPrivate* priv, uint32_t frameRate,
           const AudioFormat* audio) override;
  // One chunk each; 0, or -1 when not open, the stream is absent, the input
  // is malformed or the write failed (the file then ends behind the last
  // whole chunk).
  int WriteVideo(const VideoFrameBuffer* frame) override;
  int WriteAudio(const AudioChunk* chunk) override;
  // Counts one more video frame that repeats the last one: an index entry
  // copying the last video entry, or, once an extension was started (its
  // chunks have no index), a copy of the last video chunk. -1 without a
  // previous video frame or on a failed write.
  int WriteDummyVideo();
  // Completes the last extension or writes the idx1 index, leaving the file
  // position behind the data so the caller may append chunks of its own.
  // 0, or -1 when not open or a write failed. Later calls do nothing.
  int Finish() override;
  // Rewrites the headers with the final counts and closes the file. 0, or
  // -1 when a header could not be rewritten or the file not closed; 0 when
  // nothing is open.
  int Close() override;
  bool IsOpen() const override { return m_bOpen; }

  // Read-only state of the open file; the counters stay readable after
  // Close (the index is freed there) until the next Open.
  uint32_t TotalFrames() const { return m_totalFrames; }         // all RIFFs
  uint32_t FirstRiffFrames() const { return m_riffFrames; }      // before the first extension
  uint32_t ExtensionCount() const { return m_extCount; }
  uint32_t ExtensionFrames() const { return m_extFrames; }       // in the current extension
  uint32_t HeaderSize() const { return m_headerSize; }           // bytes before the movi list header
  uint32_t MovieDataSize() const { return m_movieSize; }         // size field of the first movi list
  uint32_t AudioBytes() const { return m_audioBytes; }           // in the first RIFF
  uint32_t IndexCount() const { return static_cast<uint32_t>(m_index.size()); }
  uint32_t IndexSize() const { return m_indexSize; }             // idx1 chunk with its header, 0 if none
  const std::vector<AVIINDEX_ENTRY>& Index() const { return m_index; }

 private:
  int avi_open_write(const char* fileName, const VideoFormat* video, const VideoPrivate* priv, uint32_t frameRate,
                     const AudioFormat* audio);
  void FillHeaders();
  void BuildHeaders(std::vector<uint8_t>& out) const;
  bool RewriteHeaders();
  bool WriteBytes(const void* data, uint32_t len);
  int WriteVideoData(const uint8_t* data, uint32_t dataSize);
  bool AddIndexEntry(uint32_t ckid, uint32_t flags, uint32_t size);
  bool ReserveIndexEntry();
  bool WriteExtensionHeader(uint32_t dataSize);
  bool StartExtension(bool finishing);
  void Reset();

  FileIOInstance* m_pIO;
  bool m_bOpen = false;
  bool m_bFinished = false;
  std::string m_fileName;

  VideoFormat m_video{};
  AudioFormat m_audio{};
  VideoPrivate m_priv{};
  uint32_t m_frameRate = 0;
  bool m_bVideo = false;
  bool m_bAudio = false;
  uint16_t m_channels = 0;
  uint16_t m_bitsPerSample = 0;
  uint16_t m_blockAlign = 0;
  uint32_t m_audioBytesPerSec = 0;
  uint32_t m_mainFlags = 0;

  uint32_t m_riffFrames = 0;
  uint32_t m_headerSize = 0;
  uint32_t m_audioBytes = 0;
  uint32_t m_movieSize = 0;
  uint32_t m_extCount = 0;
  uint32_t m_extFrames = 0;
  int64_t m_extStart = 0;
  uint32_t m_extData = 0;
  uint32_t m_totalFrames = 0;

  std::vector<AVIINDEX_ENTRY> m_index;
  int64_t m_nextChunkOffset = 0;
  uint32_t m_indexSize = 0;

  // Last video chunk, for repeating it inside an extension.
  bool m_bHaveVideo = false;
  AVIINDEX_ENTRY m_lastVideoEntry{};
  int64_t m_lastVideoPos = 0;
  uint32_t m_lastVideoSize = 0;
};

}  // namespace zm
