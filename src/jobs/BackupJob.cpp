/*
 * Copies recordings from the raw sectors of a camera card into new AVI files, several recordings
 * to a file. For each request BackupRun walks the job list, and each recording's index leads it to
 * the video and sound chunks, which are copied, re-encoded for one camera or replaced by a
 * repeated frame or silence. GPS and G-sensor blocks are gathered in memory and written when the
 * file is closed. The job's sector buffer is shared by these steps, so each has to finish with its
 * contents before the next read. Results, including a full disk, are told through the
 * BackupReport.
 */
#include "BackupJob.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "Bytes.h"
#include "CStoReader.h"
#include "CameraRecords.h"
#include "DebugTrace.h"
#include "FFCodec.h"
#include "HostStorage.h"
#include "ImaAdpcm.h"
#include "MediaTypes.h"
#include "PlayerMessages.h"
#include "ZMAVICodec.h"

namespace zm {

namespace {

constexpr int64_t kSector = 512;
constexpr int64_t kClusterBytes = 32768;
// Room for a re-encoded frame: the sector buffer without a chunk header.
constexpr uint32_t kEncodeCapacity = kJobSectorBufBytes - 8;
// A camera data block (tag, size, data) never exceeds its 32 KiB slot.
constexpr uint32_t kCameraBlockBytes = 0x8000;
constexpr uint32_t kAdpcmBlocksPerSecond = kCameraAudioChunk / kCameraAdpcmBlock;

// For values from zero up. RoundUp(516, 512) is 1027 / 512 * 512 = 1024, and a value that is
// already a multiple stays as it is.
int64_t RoundUp(int64_t v, int64_t to) { return (v + to - 1) / to * to; }

int64_t AreaStart(const JobContext& ctx, const FileEntry& e) {
  // FAT data clusters are numbered from 2, so cluster 2 lies at catalogStart and cluster 5 lies 3
  // * 32768 = 98304 bytes further. The arithmetic is 64-bit because 131072 clusters already reach
  // 4 GiB.
  return ctx.catalogStart + (static_cast<int64_t>(static_cast<uint32_t>(e.FirstCluster())) - 2) * kClusterBytes;
}

// `step` numbers the trace lines so a failure can be placed.
bool ReadCard(CStoReader& dev, int64_t at, void* buf, uint32_t n, int step) {
  // The position is set before each read, so callers need not care where the last read ended. The
  // callers here ask for whole sectors.
  if (!dev.SetDevicePointer64(at)) {
    DebugTrace("FATSaveByGroup - !CStoReader::SetDevicePointer64 %d\n", step);
    return false;
  }
  if (!dev.ReadDevice(buf, n)) {
    DebugTrace("FATSaveByGroup - !CStoReader::ReadDevice %d\n", step);
    return false;
  }
  return true;
}

// A frame record that points at buffers of the job instead of its own
// storage, so no frame is copied or allocated; its own storage is put back
// before release.
class BorrowedFrame {
 public:
  BorrowedFrame() {
    VideoFormat f;
    f.kind = VIDEO_MJPEG;
    m_frame = VideoFrameBuffer::Create(f, 1);
    // Create may fail; Run checks Valid before the first call of Point, which uses m_frame
    // unchecked.
    if (m_frame) m_own = m_frame->data;
  }
  ~BorrowedFrame() {
    if (!m_frame) return;
    // Without this Release would work on a record that still points into the sector buffer or the
    // encoder output, which the frame does not own.
    m_frame->data = m_own;
    m_frame->capacity = 1;
    m_frame->dataSize = 0;
    m_frame->Release();
  }
  BorrowedFrame(const BorrowedFrame&) = delete;
  BorrowedFrame& operator=(const BorrowedFrame&) = delete;

  bool Valid() const { return m_frame != nullptr; }
  // The same record is handed out each time, so a frame holds only until the next Point or the
  // next write into the buffer behind it.
  const VideoFrameBuffer* Point(uint8_t* data, uint32_t size) {
    m_frame->data = data;
    m_frame->dataSize = size;
    m_frame->capacity = size;
    return m_frame;
  }

 private:
  VideoFrameBuffer* m_frame = nullptr;
  uint8_t* m_own = nullptr;
};

struct AudioChunkFree {
  void operator()(AudioChunk* c) const { AudioChunk::Free(c); }
};

const char* OpenFailureTrace(int code) {
  switch (code) {
    case FFCodec::kDecoderInitFailed: return "CSourceBoxCtx: Init FFDecoder Failed \n";
    case FFCodec::kDecoderOpenFailed: return "CSourceBoxCtx: Open FFDecoder Failed \n";
    case FFCodec::kEncoderInitFailed: return "CSourceBoxCtx: Init FFEncoder Failed \n";
    default: return "CSourceBoxCtx: Open FFEncoder Failed \n";
  }
}

// One run of the job over the request table.
class BackupRun {
 public:
  BackupRun(JobContext& ctx, BackupReport& rep) : m_ctx(ctx), m_rep(rep) {}
  bool Run();

 private:
  // How Run goes on after a recording: Next takes the following one, EndRequest and Stop leave the
  // request with its output closed properly, Fail ends the job as failed, and WriteFailed ends it
  // as done with a full disk reported.
  enum class Step { Next, EndRequest, Stop, Fail, WriteFailed };

  // The output file of the request being worked on.
  struct Output {
    std::unique_ptr<ZMAVICodec> codec;
    std::unique_ptr<FFCodec> ff;
    bool open = false;
    bool reencode = false;
    std::string name;
    uint8_t header[kRecordingHeaderSize] = {};
    uint8_t gsHeader[kGSensorHeaderSize] = {};
    // Frames written to this file so far, repeated ones included. It is also the amount by which
    // the time stamps of the next recording's tracks are shifted.
    uint32_t frames = 0;
    int recordings = 0;
    // Both tracks collect the data of all recordings in the file, since they are written only
    // after the movie data is finished.
    std::vector<uint8_t> gps;
    std::vector<uint8_t> gsensor;
  };

  // A context without a running callback cannot be stopped and counts as running.
  bool Running() const { return !m_ctx.running || m_ctx.running(); }
  Step Recording(const FileEntry& e, const JobRequest& req);
  Step OpenOutput(const FileEntry& e, const uint8_t* first, const JobRequest& req);
  bool CloseOutput();
  bool AppendBlock(int64_t at, uint32_t tag, uint32_t recordSize, std::vector<uint8_t>& to);
  bool EndWithFullDisk();
  void AbandonOutput();

  JobContext& m_ctx;
  BackupReport& m_rep;
  Output m_out;
  // The number in the file name; it restarts at 0 for each request and rises when a file is full.
  int m_outNumber = 0;
  BorrowedFrame m_frame;
  std::unique_ptr<AudioChunk, AudioChunkFree> m_audio;
  std::unique_ptr<uint8_t[]> m_encoded;  // re-encoded frames, made on first use
};

// Reads a camera data block (GPS or G-sensor) of the recording at `at`,
// shifts its time stamps by the frames already in the output and appends its
// data. An absent block leaves the recording without it; a block the card
// fails to give fails the job (false), so no backup misses a track unsaid.
bool BackupRun::AppendBlock(int64_t at, uint32_t tag, uint32_t recordSize, std::vector<uint8_t>& to) {
  // Overwrites the sector buffer, so Recording calls this before it reads the index and the chunks
  // into it.
  uint8_t* buf = m_ctx.sectorBuf;
  if (!ReadCard(*m_ctx.device, at, buf, kSector, 6)) return false;
  if (get_le32(buf) != tag) return true;
  const uint32_t n = get_le32(buf + 4);
  if (n > kCameraBlockBytes - 8) return true;  // not a block the camera can write
  // The 8 bytes of tag and size count too: n = 1000 gives 1008, rounded up to 1024, so one more
  // sector is read behind the first.
  const uint32_t whole = static_cast<uint32_t>(RoundUp(n + 8, kSector));
  if (whole > kSector && !ReadCard(*m_ctx.device, at + kSector, buf + kSector, whole - kSector, 7)) return false;
  uint8_t* data = buf + 8;
  // Each record starts with a 16-bit frame number counted within its own recording. With 1800
  // frames already in the file, a stamp of 30 becomes 1830. The first recording of a file needs no
  // shift.
  if (m_out.frames > 0)
    for (uint32_t r = 0; r + recordSize <= n; r += recordSize)
      put_le16(data + r, static_cast<uint16_t>(get_le16(data + r) + m_out.frames));
  to.insert(to.end(), data, data + n);
  return true;
}

// Takes the picture size, frame rate and header from the first recording of the file; they then
// hold for the recordings that follow in it.
BackupRun::Step BackupRun::OpenOutput(const FileEntry& e, const uint8_t* first, const JobRequest& req) {
  const uint32_t width = get_le32(first + camera_avi::kWidth);
  const uint32_t height = get_le32(first + camera_avi::kHeight);
  // Only a 1280x480 picture holds two cameras side by side. A 640x480 recording is copied
  // unchanged even when channel 1 or 2 was asked for.
  m_out.reencode = width == 1280 && height == 480 && (m_ctx.channel == 1 || m_ctx.channel == 2);
  uint32_t outWidth = width;
  if (m_out.reencode) {
    // The encoder is prepared before the file is created, so a failure here leaves no empty AVI
    // file behind.
    if (const int rc = m_out.ff->OpenForChannel(640, 480); rc != 0) {
      DebugTrace("%s", OpenFailureTrace(rc));
      return Step::Fail;
    }
    // Kept for later files of the job once it has been allocated.
    if (!m_encoded) m_encoded.reset(new (std::nothrow) uint8_t[kEncodeCapacity]);
    if (!m_encoded) {
      DebugTrace("FATSaveByGroup - no memory for the encoder output \n");
      return Step::Fail;
    }
    outWidth = 640;
  }
  // strnlen stops at the end of the array, so a path that fills outPath without a terminating zero
  // is not read past its end.
  const size_t baseLen = strnlen(req.outPath, sizeof req.outPath);
  char number[24];
  std::snprintf(number, sizeof number, "-%d.avi", m_outNumber);
  m_out.name.assign(req.outPath, baseLen);
  m_out.name += number;

  const VideoFormat video{VIDEO_MJPEG, outWidth, height, 0};
  const VideoPrivate priv{{'M', 'J', 'P', 'G'}, {'M', 'J', 'P', 'G'}, 3};
  const AudioFormat audio{AUDIO_16_MONO, kCameraSampleRate};
  if (m_out.codec->AVIEnc::Open(m_out.name.c_str(), &video, &priv, e.Fps(), &audio) != 0) {
    DebugTrace("CSourceBoxCtx: AVIFileOpen %s Failed \n", m_out.name.c_str());
    return Step::Fail;
  }
  // Listed only after the file was opened, so the report names files that were created, including
  // one that later stays incomplete.
  m_rep.files.push_back(m_out.name);
  std::memcpy(m_out.header, "0400", 4);
  std::memcpy(m_out.header + 4, e.raw, sizeof e.raw);
  m_out.header[rec_header::kCatalogIndex] = 0;
  std::memset(m_out.gsHeader, 0, sizeof m_out.gsHeader);
  // The first four bytes are left for the size of the track, which CloseOutput fills in.
  std::memcpy(m_out.gsHeader + 4, first + camera_avi::AVI_GSENSOR_XYZ_ADDR, 3);
  m_out.frames = 0;
  m_out.recordings = 0;
  m_out.open = true;
  return Step::Next;
}

// Finish, camera chunks, header, close. False when a write failed; the
// output counts as closed either way.
bool BackupRun::CloseOutput() {
  ZMAVICodec& c = *m_out.codec;
  // Each step runs only if those before it worked, but Close runs in any case and its own failure
  // counts as well.
  bool ok = c.Finish() == 0;
  if (ok && !m_out.gps.empty())
    ok = c.WriteGPSData(m_out.gps.data(), static_cast<uint32_t>(m_out.gps.size()));
  if (ok && !m_out.gsensor.empty()) {
    put_le32(m_out.gsHeader, static_cast<uint32_t>(m_out.gsensor.size()));
    ok = c.WriteGSensorData(m_out.gsensor.data(), static_cast<uint32_t>(m_out.gsensor.size()), m_out.gsHeader);
  }
  // The frame total is known only now, which is why the header is written last.
  put_le32(m_out.header + rec_header::kTotalFrames, m_out.frames);
  if (ok) ok = c.WriteHeader(m_out.header);
  if (c.AVIEnc::Close() != 0) ok = false;
  m_out.gps.clear();
  m_out.gsensor.clear();
  m_out.frames = 0;
  m_out.open = false;
  return ok;
}

// The output disk refused a write: what was written stays, the file is
// named to the user, and the job ends as done.
bool BackupRun::EndWithFullDisk() {
  // Reached after a failed chunk write and after a failed CloseOutput; the file name is still set
  // in both cases. The result is true, so a caller learns of the full disk only from the report.
  m_out.codec->AVIEnc::Close();
  m_out.open = false;
  m_rep.diskFull = true;
  m_rep.incompleteFile = m_out.name;
  DebugTrace("FATSaveByGroup - AVI Write file Fail, Please check your disk !! \n");
  DebugTrace("FATSaveByGroup - incomplete file %s \n", m_out.name.c_str());
  return true;
}

// The job failed with an output open: keep what was written readable and
// name it.
void BackupRun::AbandonOutput() {
  // When opening the output failed, or nothing had been opened yet, there is no file to name.
  if (!m_out.open) return;
  m_out.codec->AVIEnc::Close();
  m_out.open = false;
  m_rep.incompleteFile = m_out.name;
  DebugTrace("FATSaveByGroup - incomplete file %s \n", m_out.name.c_str());
}

BackupRun::Step BackupRun::Recording(const FileEntry& e, const JobRequest& req) {
  CStoReader& dev = *m_ctx.device;
  uint8_t* buf = m_ctx.sectorBuf;
  const int64_t area = AreaStart(m_ctx, e);
  uint8_t first[kSector];

  // A file is opened only when a recording needs one, so a request that selects nothing creates
  // none, nor does a file that fills up with the last recording leave an empty successor.
  if (!m_out.open) {
    if (!ReadCard(dev, area, first, kSector, 1)) return Step::Fail;
    if (const Step s = OpenOutput(e, first, req); s != Step::Next) return s;
  }
  DebugTrace("FATSaveByGroup - Check AVI ... \n");
  // Must come before the chunk loop: the shift of the time stamps uses the frame count as it was
  // before this recording.
  if (!AppendBlock(area + camera_avi::kGpsBlock, FourCC("ZMGI"), kGpsRawRecordSize, m_out.gps) ||
      !AppendBlock(area + camera_avi::kGSensorBlock, FourCC("ZMGS"), kGSensorSampleSize, m_out.gsensor))
    return Step::Fail;

  // Read again because the first read happens only when this recording opened the file.
  if (!ReadCard(dev, area, first, kSector, 2)) return Step::Fail;
  if (get_le32(first) != FourCC("RIFF")) {
    DebugTrace("AVITAG!=AVI_HEADER_TAG");
    return Step::EndRequest;
  }

  // The index follows the movie list: "idx1" and its size 8 bytes past
  // area + m + 500, which is not sector-aligned; read the sectors around it.
  const int64_t m = get_le32(first + camera_avi::kMoviSize);
  const int64_t indexAt = area + m + 500;
  // If area is a multiple of 512 and m is 1000000, the index starts 1000500 bytes in; the sector
  // before it starts at 1000448, so delta is 52. With delta 500 the 16 bytes cross a boundary and
  // two sectors are read.
  const int64_t aligned = indexAt - indexAt % kSector;
  const uint32_t delta = static_cast<uint32_t>(indexAt - aligned);
  // The index has to end before the G-sensor block. This checks its start, and the test below adds
  // the size s in 64 bits, so a huge value cannot wrap past the limit. A recording skipped this
  // way still counts towards the limit per file.
  if (m + 500 + 16 > camera_avi::kGSensorBlock) {
    DebugTrace("FATSaveByGroup - index outside the recording, skipped \n");
    return Step::Next;
  }
  if (!ReadCard(dev, aligned, buf, static_cast<uint32_t>(RoundUp(delta + 16, kSector)), 3)) return Step::Fail;
  const uint32_t s = get_le32(buf + delta + 12);
  DebugTrace("FATSaveByGroup - Index Count %d ... \n", static_cast<int>(s / 16));
  if (m + 500 + 16 + static_cast<int64_t>(s) > camera_avi::kGSensorBlock) {
    DebugTrace("FATSaveByGroup - index outside the recording, skipped \n");
    return Step::Next;
  }
  // Whole sectors covering the 16 header bytes and all s bytes of entries.
  const uint32_t indexBytes = static_cast<uint32_t>(RoundUp(delta + 16 + static_cast<int64_t>(s), kSector));
  // The index gets its own buffer because the chunk loop overwrites the sector buffer with each
  // read.
  std::unique_ptr<uint8_t[]> index(new (std::nothrow) uint8_t[indexBytes]);
  if (!index) {
    DebugTrace("FATSaveByGroup - m_paviindx == NULL \n");
    return Step::Fail;
  }
  if (!ReadCard(dev, aligned, index.get(), indexBytes, 4)) return Step::Fail;
  const uint8_t* entries = index.get() + delta + 16;

  if (!Running()) {
    DebugTrace("FATSaveByGroup - !m_running 2\n");
    return Step::Stop;
  }
  int64_t lastVideoAt = -1;
  for (uint32_t at = 0; at + 16 <= s; at += 16) {
    const uint8_t* entry = entries + at;
    const uint32_t offset = get_le32(entry + 8);
    const uint32_t size = get_le32(entry + 12);
    // An entry with offset 0 marks the end of the used part of the index.
    if (offset == 0) break;
    if (!Running()) {
      DebugTrace("FATSaveByGroup - !m_running 3\n");
      return Step::Stop;
    }
    // Offsets count from the "movi" tag at area + 508, so the first chunk with offset 4 lies at
    // area + 512, on a sector boundary.
    const int64_t chunkAt = area + 508 + offset;
    if (chunkAt % kSector != 0) {
      DebugTrace("FATSaveByGroup - offset_sectbl%%512!=0 \n");
      continue;
    }
    // Two extra sectors cover the rest of the division and the 8-byte chunk header: size 1000
    // gives (1 + 2) * 512 = 1536 bytes for the 1008 needed. In 64 bits a huge size cannot wrap and
    // pass the test below.
    const uint64_t readBytes = (static_cast<uint64_t>(size) / kSector + 2) * kSector;
    if (readBytes > kJobSectorBufBytes) {
      DebugTrace("FATSaveByGroup - chunk of %u bytes does not fit, skipped \n", size);
      continue;
    }
    if (!ReadCard(dev, chunkAt, buf, static_cast<uint32_t>(readBytes), 5)) return Step::Fail;
    const uint32_t dataSize = get_le32(buf + 4);

    if (get_le32(buf) == FourCC("00dc")) {
      // Successive video entries that point at the same chunk mean a repeated frame. It is written
      // as a dummy but counted like a real one, so time stamps and the frame total stay right.
      if (chunkAt == lastVideoAt) {
        DebugTrace("FATSaveByGroup - WriteDummyVideo at frame index %d\n", static_cast<int>(m_out.frames));
        if (m_out.codec->WriteDummyVideo() != 0) return Step::WriteFailed;
        ++m_out.frames;
        ++m_rep.frames;
        continue;
      }
      // The chunk's own size may differ from the index entry. For an entry of 1000 bytes, 1536
      // were read and at most 1528 of data can be used.
      if (dataSize > readBytes - 8) {
        DebugTrace("FATSaveByGroup - video chunk larger than its index entry, skipped \n");
        continue;
      }
      lastVideoAt = chunkAt;
      uint8_t* data = buf + 8;
      uint32_t n = dataSize;
      if (m_out.reencode) {
        const int r = m_out.ff->ReencodeChannel(data, n, m_ctx.channel, m_out.frames, m_encoded.get(),
                                                static_cast<int>(kEncodeCapacity));
        if (r <= 0) {
          DebugTrace("FATSaveByGroup - ffcodec.DecodeVideo failed \n");
          DebugTrace("FATSaveByGroup - %s \n", FFCodec::ResultText(r));
          return Step::Fail;
        }
        data = m_encoded.get();
        n = static_cast<uint32_t>(r);
        // Only the first frame of each file is changed this way.
        if (m_out.frames == 0) n = JfifInsteadOfComment(data, n, kEncodeCapacity);
      }
      if (m_out.codec->WriteVideo(m_frame.Point(data, n)) != 0) return Step::WriteFailed;
      ++m_out.frames;
      ++m_rep.frames;
    } else {
      // One second of sound; anything that does not decode to exactly one
      // second becomes a second of silence.
      const uint32_t n = dataSize > readBytes - 8 ? static_cast<uint32_t>(readBytes - 8) : dataSize;
      int got = 0;
      // The integer division lets a few bytes after the last whole block pass; the decoded length
      // is then checked exactly.
      if (n / kCameraAdpcmBlock == kAdpcmBlocksPerSecond)
        got = ImaAdpcmDecode(buf + 8, m_audio->data, n, kCameraAdpcmBlock, true);
      if (got != static_cast<int>(kCameraPcmSecondBytes)) {
        // Silence of full length keeps the later sound in step with the picture.
        std::memset(m_audio->data, 0, kCameraPcmSecondBytes);
        DebugTrace("FATSaveByGroup -audio size != 16160 at frame index %d \n", static_cast<int>(m_out.frames));
      }
      m_audio->dataSize = kCameraPcmSecondBytes;
      if (m_out.codec->WriteAudio(m_audio.get()) != 0) return Step::WriteFailed;
      ++m_rep.seconds;
      // Sent once per second of sound. The false makes the callback set up in ZMCtrl_Create use
      // Post instead of Send.
      if (m_ctx.notify) m_ctx.notify(UM_JOB_PROGRESS, 0, false);
    }
  }
  return Step::Next;
}

bool BackupRun::Run() {
  // A null table is accepted only when there are no requests; such a job does nothing and
  // succeeds.
  if (!m_ctx.device || !m_ctx.jobList || !m_ctx.sectorBuf || (m_ctx.count > 0 && !m_ctx.table)) {
    DebugTrace("FATSaveByGroup - job context incomplete \n");
    return false;
  }
  std::string why;
  // No sector is read before the volume has been dismounted; if that fails, the job fails.
  if (m_ctx.volumePath.empty() || !Host().Dismount(m_ctx.volumePath, &why)) {
    DebugTrace("FATSaveByGroup - cannot dismount the card volume \n");
    if (!why.empty()) DebugTrace("FATSaveByGroup - %s \n", why.c_str());
    return false;
  }
  m_audio.reset(AudioChunk::Create(kCameraPcmSecondBytes));
  if (!m_audio || !m_frame.Valid()) {
    DebugTrace("FATSaveByGroup - no memory for the job \n");
    return false;
  }
  m_audio->format = AudioFormat{AUDIO_16_MONO, kCameraSampleRate};
  const std::vector<FileEntry>& list = *m_ctx.jobList;

  for (int r = 0; r < m_ctx.count; ++r) {
    // The counters firstFile and fileCount are used up in the caller's table, so the same table
    // cannot start a second job without being filled again.
    JobRequest& req = m_ctx.table[r];
    if (list.empty()) {
      DebugTrace("FATSaveByGroup: m_fettoplay_vector.empty()\n");
      return false;
    }
    m_out.codec = std::make_unique<ZMAVICodec>();
    m_out.ff = std::make_unique<FFCodec>();
    m_out.open = false;
    m_out.frames = 0;
    m_out.gps.clear();
    m_out.gsensor.clear();
    m_outNumber = 0;

    for (const FileEntry& e : list) {
      // Counts down the recordings before the selection: firstFile 3 with fileCount 2 skips
      // entries 0 to 2 and copies entries 3 and 4.
      if (req.firstFile > 0) {
        --req.firstFile;
        continue;
      }
      if (req.fileCount <= 0) break;
      if (!Running()) {
        DebugTrace("FATSaveByGroup - !m_running 1\n");
        break;
      }
      --req.fileCount;
      DebugTrace("CSourceBoxCtx: record thread start...\n");
      const Step step = Recording(e, req);
      if (step == Step::Fail) {
        AbandonOutput();
        return false;
      }
      if (step == Step::WriteFailed) return EndWithFullDisk();
      // Leaves only the inner loop, so the open file is still finished below. After Stop the check
      // that follows ends the job; after EndRequest the next request begins.
      if (step == Step::Stop || step == Step::EndRequest) break;
      // A full file is closed here and the next recording opens another. With a limit of 14, 30
      // recordings become files -0, -1 and -2 with 14, 14 and 2.
      if (++m_out.recordings >= kBackupRecordingsPerFile) {
        if (!CloseOutput()) return EndWithFullDisk();
        ++m_outNumber;
      }
      if (!Running()) {
        DebugTrace("FATSaveByGroup - !m_running 4\n");
        break;
      }
    }
    if (m_out.open && !CloseOutput()) return EndWithFullDisk();
    if (!Running()) {
      DebugTrace("FATSaveByGroup - !m_running 5\n");
      // A stopped job is reported as done, not as failed, and its last file has been closed
      // properly.
      return true;
    }
  }
  return true;
}

}  // namespace

uint32_t JfifInsteadOfComment(uint8_t* jpeg, uint32_t size, uint32_t capacity) {
  static const uint8_t kApp0[18] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,
                                    0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  // Data without a JPEG start marker is left alone. The size comes back unchanged as well when
  // there is no comment or the result would not fit.
  if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return size;
  // Walk the segments before the scan.
  uint32_t at = 2, comment = 0, commentLen = 0;
  bool haveApp0 = false;
  while (at + 4 <= size && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA && jpeg[at + 1] != 0xD9) {
    const uint32_t len = (static_cast<uint32_t>(jpeg[at + 2]) << 8) | jpeg[at + 3];
    // The length includes its own two bytes but not the marker. Below 2 or past the end of the
    // data the walk stops, and a comment found before that is still replaced.
    if (len < 2 || at + 2 + len > size) break;
    if (jpeg[at + 1] == 0xE0) haveApp0 = true;
    if (jpeg[at + 1] == 0xFE && commentLen == 0) {
      comment = at;
      commentLen = 2 + len;
    }
    at += 2 + len;
  }
  if (commentLen == 0) return size;
  // With no APP0 present, 18 bytes are added: 20000 bytes with a comment segment of 30 become
  // 19988. If there is one, only the comment goes, leaving 19970.
  const uint32_t insert = haveApp0 ? 0 : sizeof kApp0;
  const uint32_t newSize = size - commentLen + insert;
  // Tested before any byte is moved, so a result that is too large leaves the picture as it was.
  if (newSize > capacity) return size;
  // Drop the comment, then open a gap after the start-of-image for APP0.
  std::memmove(jpeg + comment, jpeg + comment + commentLen, size - comment - commentLen);
  if (insert) {
    // The comment is already gone, so the bytes after the two-byte start marker number size -
    // commentLen - 2. Source and target overlap, which memmove allows.
    std::memmove(jpeg + 2 + insert, jpeg + 2, size - commentLen - 2);
    std::memcpy(jpeg + 2, kApp0, insert);
  }
  return newSize;
}

bool FATSaveByGroup(JobContext& ctx, BackupReport* report) {
  BackupReport local;
  BackupReport& rep = report ? *report : local;
  // Cleared at the start, so a report object used before carries nothing over from an earlier job.
  rep = BackupReport{};
  BackupRun run(ctx, rep);
  return run.Run();
}

}  // namespace zm
