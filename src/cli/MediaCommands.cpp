/*
 * Runs the probe, audio and snapshot commands on one recording, taken from an AVI file or from a
 * card. OpenRecording() settles which it is and hands back one object seen through two pointers:
 * `dec` for the AVI chunks and `camera` for the header, GPS and G-sensor blocks. The commands then
 * work the same for both sources. Once a command has what it needs, it closes the decoder first
 * and the shared QDiskSystem card after it. Status 2 means wrong options, 1 a failure and 0
 * success.
 */
#include "MediaCommands.h"

#include "OutputFiles.h"
#include "SnapshotFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Bytes.h"
#include "CameraRecords.h"
#include "CardMessages.h"
#include "HostStorage.h"
#include "GpsMatcher.h"
#include "ImaAdpcm.h"
#include "Json.h"
#include "QDiskSystem.h"
#include "Snapshot.h"
#include "WavWriter.h"
#include "ZMAVICodec.h"
#include "ZMCardAVICodec.h"

namespace zm {

bool LooksLikeAvi(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[4] = {};
  // A file shorter than four bytes gives false. The form type after the size is not looked at, so
  // another RIFF file such as a WAV passes here and is left to Open() to judge.
  const bool riff = std::fread(head, 1, 4, f) == 4 && std::memcmp(head, "RIFF", 4) == 0;
  std::fclose(f);
  return riff;
}

namespace {

// One recording opened from a card (by catalog name) or from an AVI file.
struct Recording {
  // One of the two owners is set, by the kind of source; `dec` and `camera` point into it and are
  // valid only as long as this Recording lives. They stay null when opening fails, so a caller
  // must return before using them.
  std::unique_ptr<ZMAVICodec> file;
  std::unique_ptr<ZMCardAVICodec> card;
  AVIDec* dec = nullptr;
  ZMAVICodecInstance* camera = nullptr;
  bool onCard = false;
};

// Opens SOURCE (and --recording on a card); prints why not and returns false.
bool OpenRecording(const ParsedArgs& args, Recording* rec) {
  const std::string source = args.positionals[0];
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    std::fprintf(stderr, "zmcard: %s: %s\n", source.c_str(), std::strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "zmcard: %s: is a folder; give one AVI file or a card\n", source.c_str());
    return false;
  }
  if (S_ISREG(st.st_mode) && LooksLikeAvi(source)) {
    if (args.Has("--recording")) {
      std::fprintf(stderr, "zmcard: --recording names a recording of a card; %s is an AVI file\n", source.c_str());
      return false;
    }
    rec->file = std::make_unique<ZMAVICodec>();
    if (rec->file->Open(source.c_str(), true) != 0) {
      std::fprintf(stderr, "zmcard: %s: not a readable AVI recording\n", source.c_str());
      return false;
    }
    rec->dec = rec->file.get();
    rec->camera = rec->file.get();
    return true;
  }
  std::string what;
  if (!LooksLikeCardImage(source, &what)) {
    std::fprintf(stderr, "zmcard: %s: %s\n", source.c_str(), what.c_str());
    return false;
  }
  const std::string name = args.Get("--recording");
  if (name.empty()) {
    std::fprintf(stderr, "zmcard: %s is a card: name the recording with --recording (e.g. PICT0001)\n",
                 source.c_str());
    return false;
  }
  QDiskSystem& disk = QDiskSystem::Instance();
  std::string why;
  // The card is registered with the host first, then opened by Init(), and only then is a codec
  // built on the disk to look the name up; each step returns on failure before the next can rely
  // on it.
  if (!Host().RegisterCard(source, &why)) {
    std::fprintf(stderr, "zmcard: %s\n", why.c_str());
    return false;
  }
  const int result = disk.Init(source);
  if (result != 0) {
    PrintInitFailure(source, result);
    return false;
  }
  rec->card = std::make_unique<ZMCardAVICodec>(&disk);
  if (rec->card->Open(name.c_str(), true) != 0) {
    std::fprintf(stderr, "zmcard: %s: recording %s is not on the card or holds no AVI data\n", source.c_str(),
                 name.c_str());
    return false;
  }
  rec->dec = rec->card.get();
  rec->camera = rec->card.get();
  rec->onCard = true;
  return true;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

}  // namespace

int RunProbe(const ParsedArgs& args) {
  Recording rec;
  if (!OpenRecording(args, &rec)) return 1;
  AVIDec& dec = *rec.dec;
  const VideoFormat* vf = dec.GetVideoFormat();
  const uint8_t* wave = dec.GetWaveFormat();
  uint32_t video = 0, audio = 0;
  // With an index the chunks are counted from its entries and none is read here. Without one every
  // chunk is read to the end, and there whatever is not sound counts as video, while the index
  // path leaves out other kinds of chunk.
  if (dec.IndexCount() > 0) {
    for (const auto& e : dec.Index()) {
      if (e.ckid == FourCC("00dc") || e.ckid == FourCC("00db")) ++video;
      else if (e.ckid == FourCC("01wb")) ++audio;
    }
  } else {
    ChunkRecord* c = nullptr;
    while (dec.ReadChunk(&c) != -1)
      if (c) (c->id == FourCC("01wb") ? audio : video)++;
    dec.FreeChunk(c);
  }
  uint32_t headerSize = 0, gpsSize = 0, gsSize = 0;
  auto header = rec.camera->ReadHeader(&headerSize);
  auto gps = rec.camera->ReadGPSData(&gpsSize);
  uint8_t gsHeader[kGSensorHeaderSize] = {};
  auto gs = rec.camera->ReadGSensorData(&gsSize, gsHeader);
  if (!gps) gpsSize = 0;
  if (!gs) gsSize = 0;

  // Start, group key and G-sensor settings: from the recording header when
  // there is one, else from the camera info block of the AVI part.
  const uint8_t* info = dec.CameraInfoBlock();
  // A header shorter than kRecordingHeaderSize is not used for these fields, since their offsets
  // could lie past its end; the AVI part's block is used in its place. The JSON still prints the
  // short header's bytes in full.
  const bool full = header && headerSize >= kRecordingHeaderSize;
  const uint8_t* start = full ? header.get() + rec_header::kStart : info + 90;
  const int groupKey = full ? header[rec_header::kGroupKey] : info[101];
  const int resolution = full ? header[rec_header::kResolution] : ResolutionCodeOf(vf->width, vf->height);
  const uint8_t* settings = gs ? gsHeader + 4 : info + 97;

  if (args.Has("--json")) {
    JsonWriter j;
    j.BeginObject();
    j.Key("width").Int(vf->width);
    j.Key("height").Int(vf->height);
    j.Key("fps").Int(dec.GetFrameRate());
    j.Key("totalFrames").Int(dec.GetTotalFrames());
    j.Key("indexEntries").Int(dec.IndexCount());
    j.Key("videoIndexEntries").Int(video);
    j.Key("audioChunks").Int(audio);
    j.Key("audioFormatTag").Int(get_le16(wave));
    j.Key("sampleRate").Int(get_le32(wave + 4));
    j.Key("channels").Int(get_le16(wave + 2));
    j.Key("frameDurationNs").Int(dec.GetFrameDuration());
    j.Key("start").String(IsoTime(CameraTimeText(start)));
    j.Key("groupKey").Int(groupKey);
    j.Key("resolutionCode").Int(resolution);
    j.Key("header");
    if (header) j.String(Hex(header.get(), headerSize)); else j.String("");
    j.Key("gpsRecords").Int(gpsSize / kGpsRawRecordSize);
    j.Key("gsensorSamples").Int(gsSize / kGSensorSampleSize);
    j.Key("gsensorSettings").BeginArray().Int(settings[0]).Int(settings[1]).Int(settings[2]).EndArray();
    j.EndObject();
    PrintJsonDocument(j);
  } else {
    std::printf("Recording:      %s%s%s\n", args.positionals[0].c_str(), rec.onCard ? " " : "",
                rec.onCard ? args.Get("--recording").c_str() : "");
    std::printf("Video:          %ux%u MJPEG, %u fps, %u frames (%u index entries)\n", vf->width, vf->height,
                dec.GetFrameRate(), dec.GetTotalFrames(), video);
    std::printf("Audio:          format 0x%x, %u Hz, %u channel(s), %u chunks\n", get_le16(wave), get_le32(wave + 4),
                get_le16(wave + 2), audio);
    std::printf("Start:          %s (group key %d, resolution %s)\n", CameraTimeText(start).c_str(), groupKey,
                ResolutionName(static_cast<uint8_t>(resolution)));
    std::printf("GPS records:    %u\nG-sensor:       %u samples, settings %d %d %d\n", gpsSize / kGpsRawRecordSize,
                gsSize / kGSensorSampleSize, settings[0], settings[1], settings[2]);
  }
  // `rec` lives on until the return, after CloseCard(), so a codec reading through the disk has to
  // be closed by hand while the card is still open.
  rec.dec->Close();
  QDiskSystem::Instance().CloseCard();
  return 0;
}

int RunAudio(const ParsedArgs& args) {
  const std::string out = args.Get("--out");
  if (out.empty()) {
    std::fprintf(stderr, "zmcard: audio needs --out FILE.wav\n");
    return 2;
  }
  if (std::string why; !MayWriteFile(out, args.Has("--force"), &why)) {
    std::fprintf(stderr, "zmcard: %s\n", why.c_str());
    return 1;
  }
  Recording rec;
  if (!OpenRecording(args, &rec)) return 1;
  AVIDec& dec = *rec.dec;
  const uint8_t* wave = dec.GetWaveFormat();
  // Offsets of the little-endian WAVEFORMATEX: tag at 0, channels at 2, rate at 4, bits per sample
  // at 14.
  const uint16_t tag = get_le16(wave), channels = get_le16(wave + 2), bits = get_le16(wave + 14);
  const uint32_t rate = get_le32(wave + 4);
  // Tag 0x11 is IMA ADPCM and 1 is plain PCM. ADPCM is decoded with the camera's own block and
  // second sizes, so it is accepted only at the camera's rate; PCM is copied as it is and may have
  // any rate above zero.
  const bool adpcm = tag == 0x11 && channels == 1 && rate == kCameraSampleRate;
  const bool pcm = tag == 1 && channels == 1 && bits == 16 && rate > 0;
  if (!adpcm && !pcm) {
    std::fprintf(stderr, "zmcard: %s: sound is not the camera's (IMA ADPCM mono 8080 Hz) nor 16-bit mono PCM\n",
                 args.positionals[0].c_str());
    return 1;
  }
  WavWriter wav;
  if (!wav.Open(out, rate)) {
    std::fprintf(stderr, "zmcard: %s: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  // Each chunk is one second; a chunk that does not decode to a whole
  // second is replaced by a second of silence, as the backup does.
  const uint32_t second = adpcm ? kCameraPcmSecondBytes : rate * 2;
  // For PCM `second` is rate * 2 bytes, as a 16-bit mono sample has two: 8000 Hz gives 16000.
  std::vector<uint8_t> pcmBuf(second), silence(second, 0);
  AudioChunk* chunk = nullptr;
  uint32_t chunks = 0, damaged = 0;
  bool ok = true;
  // -1 ends the sound; any other non-zero result is a chunk that could not be used and still gets
  // its second, so what follows keeps its place in time. `data` starts as silence and is moved
  // only to a chunk that fills the second exactly, which is how the damaged count recognises the
  // rest.
  for (int rc; (rc = dec.ReadAudioChunk(&chunk)) != -1;) {
    const uint8_t* data = silence.data();
    if (rc == 0 && adpcm &&
        ImaAdpcmDecode(chunk->data, pcmBuf.data(), chunk->dataSize, kCameraAdpcmBlock, true) ==
            static_cast<int>(second))
      data = pcmBuf.data();
    else if (rc == 0 && pcm && chunk->dataSize == second)
      data = chunk->data;
    if (data == silence.data()) ++damaged;
    // The write stands left of && so that it runs even after an earlier one failed; `ok` stays
    // false after any failure.
    ok = wav.Write(data, second) && ok;
    ++chunks;
  }
  AudioChunk::Free(chunk);
  ok = wav.Close() && ok;
  rec.dec->Close();
  QDiskSystem::Instance().CloseCard();
  if (!ok) {
    std::fprintf(stderr, "zmcard: %s: write failed: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  if (args.Has("--json")) {
    JsonWriter j;
    j.BeginObject().Key("result").String("ok").Key("file").String(out);
    j.Key("seconds").Int(chunks).Key("silentSeconds").Int(damaged);
    j.EndObject();
    PrintJsonDocument(j);
  } else {
    std::printf("%s: %u s of sound, %u damaged second(s) as silence\n", out.c_str(), chunks, damaged);
  }
  return 0;
}

}  // namespace zm

namespace zm {

bool SaveFrameStill(AVIDec& dec, ZMAVICodecInstance& camera, uint32_t frameNo, int view, const std::string& out,
                    FrameStill* still, StillFix fix) {
  // Only frame N is read: the frames before it are skipped through the index.
  VideoFrameBuffer* frame = nullptr;
  // Skipping N frames leaves the decoder on frame N, as counting starts at 0: for frame 3 the
  // frames 0, 1 and 2 are passed over. A failed skip is treated like the end of the recording.
  const int rc = dec.SkipVideoFrames(static_cast<int>(frameNo)) == 0 ? dec.ReadNextVideoFrame(&frame) : -1;
  if (rc != 0) {
    if (frame) frame->Release();
    still->frameMissing = rc == -1 ? 1 : 2;
    return false;
  }

  _frame_t& record = still->record;
  // The record borrows the frame's bytes; `frame` must stay unreleased until TakeSnapshot() is
  // done.
  record.pData = frame->data;
  record.fsize = frame->dataSize;
  record.ftype = ft_mjpeg;
  record.posFrame = frame->frameNumber;
  uint32_t size = 0;
  GpsMatcher gps;
  if (auto raw = camera.ReadGPSData(&size)) gps.Load(raw.get(), size);
  // FixAt() is asked once, for this frame alone; the playback rule calls Match() for every frame
  // from 0 on, so frame 900 takes 901 calls.
  if (fix == StillFix::kRecorded) {
    gps.FixAt(frame->frameNumber, &record.gpsState, record.gps);
  } else {
    // As playback from the start would attach it.
    for (uint32_t f = 0; f <= frame->frameNumber; ++f) gps.Match(f, &record.gpsState, record.gps);
  }
  int64_t start = 0;
  if (auto header = camera.ReadHeader(&size); header && size == kRecordingHeaderSize)
    start = CameraTimeToSeconds(header.get() + rec_header::kStart);
  // Whole seconds: a frame at 12500000000 ns is 12 s after the start, the half second is dropped.
  record.time = frame->ptsNs / 1000000000 + start;

  still->outcome = TakeSnapshot(record, view, out);
  frame->Release();
  // The picture bytes go away with the frame, but `record` stays with the caller, so its pointer
  // and size are cleared.
  record.pData = nullptr;
  record.fsize = 0;
  return still->outcome.written;
}

int RunSnapshot(const ParsedArgs& args) {
  char* end = nullptr;
  const std::string frameText = args.Get("--frame");
  const long long frameNo = std::strtoll(frameText.c_str(), &end, 10);
  // The upper limit keeps the later conversion to int for SkipVideoFrames() exact. An empty text
  // needs its own test, since strtoll() would read it as 0 with nothing left over; "12x" is
  // refused because `end` stops on the x.
  if (frameText.empty() || *end || frameNo < 0 || frameNo > 0x7FFFFFFF) {
    std::fprintf(stderr, "zmcard: snapshot needs --frame N (a frame number from 0)\n");
    return 2;
  }
  const std::string out = args.Get("--out");
  if (out.empty()) {
    std::fprintf(stderr, "zmcard: snapshot needs --out PATH\n");
    return 2;
  }
  const std::string viewText = args.Get("--view", "0");
  if (viewText != "0" && viewText != "1" && viewText != "2") {
    std::fprintf(stderr, "zmcard: --view is 0 (whole frame), 1 (left channel) or 2 (right channel)\n");
    return 2;
  }
  Recording rec;
  if (!OpenRecording(args, &rec)) return 1;
  AVIDec& dec = *rec.dec;
  // From here on every way out goes through this, so the decoder and then the card are closed
  // before the status is returned.
  auto finish = [&](int rc) {
    rec.dec->Close();
    QDiskSystem::Instance().CloseCard();
    return rc;
  };

  if (std::string why; !MayWriteFile(SnapshotFileName(out), args.Has("--force"), &why)) {
    std::fprintf(stderr, "zmcard: %s\n", why.c_str());
    return finish(1);
  }
  FrameStill still;
  if (!SaveFrameStill(dec, *rec.camera, static_cast<uint32_t>(frameNo), std::atoi(viewText.c_str()), out, &still)) {
    if (still.frameMissing)
      std::fprintf(stderr, "zmcard: %s: frame %lld %s (the recording has %u frames)\n", args.positionals[0].c_str(),
                   frameNo, still.frameMissing == 1 ? "does not exist" : "cannot be read", dec.GetTotalFrames());
    else
      std::fprintf(stderr, "zmcard: %s: %s\n", still.outcome.path.c_str(), still.outcome.error.c_str());
    return finish(1);
  }
  const SnapshotOutcome& result = still.outcome;
  const _frame_t& record = still.record;
  if (args.Has("--json")) {
    JsonWriter j;
    j.BeginObject();
    j.Key("path").String(result.path);
    j.Key("layout").String(std::string(1, result.layout));
    j.Key("gpsState").Int(record.gpsState);
    const bool fix = SnapshotHasFix(record);
    for (auto [key, value] : {std::pair{"latitude", record.gps[0]}, std::pair{"longitude", record.gps[1]},
                              std::pair{"speedKmh", record.gps[2]}}) {
      j.Key(key);
      if (fix) j.Double(value); else j.Null();
    }
    j.EndObject();
    PrintJsonDocument(j);
  } else if (SnapshotHasFix(record)) {
    std::printf("%s: layout %c, GPS state %d, %.6f %.6f, %.1f km/h\n", result.path.c_str(), result.layout,
                record.gpsState, record.gps[0], record.gps[1], record.gps[2]);
  } else {
    std::printf("%s: layout %c, GPS state %d, no GPS fix\n", result.path.c_str(), result.layout, record.gpsState);
  }
  return finish(0);
}

}  // namespace zm
