// Writes the seed corpora of the fuzz targets from a demo card image:
//   zm_fuzz_seeds DEMO.img OUTDIR
// OUTDIR/<target>/ gets small inputs in each target's input format: shortened
// copies of the card's recordings (the first seconds, frames cut to their
// first bytes) and raw starts of their areas, the card's key sectors and
// catalog cluster (and those of a few other card layouts), the recordings'
// GPS and G-sensor records and frame starts, and firmware images.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Bytes.h"
#include "CDiskSystem.h"
#include "CameraRecordingWriter.h"
#include "CameraRecords.h"
#include "CardImageBuilder.h"
#include "CardLayout.h"
#include "FuzzSupport.h"
#include "HostStorage.h"
#include "QDiskSystem.h"
#include "ZMCardAVICodec.h"

using namespace zm;
namespace fs = std::filesystem;

namespace {

constexpr size_t kFrameBytes = 160;     // of each video frame in a shortened recording
constexpr size_t kAudioBytes = 64;      // of each sound chunk
constexpr size_t kRawAreaBytes = 8192;  // raw start of an area
constexpr int kSeconds = 2;
constexpr size_t kRecords = 40;         // GPS records and G-sensor samples kept

fs::path g_out;
int g_count = 0;

void Seed(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path dir = g_out / target;
  fs::create_directories(dir);
  std::ofstream f(dir / (name + ".seed"), std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    std::fprintf(stderr, "zm_fuzz_seeds: cannot write %s\n", (dir / name).c_str());
    std::exit(1);
  }
  ++g_count;
}

std::vector<uint8_t> Sections(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) fuzz::AppendSection(&out, p);
  return out;
}

std::vector<uint8_t> ReadRaw(RawHandle& h, int64_t at, size_t n) {
  std::vector<uint8_t> v(n);
  int err = 0;
  if (!h.ReadAt(at, v.data(), n, &err)) v.clear();
  return v;
}

std::vector<uint8_t> Prefix(const uint8_t* p, size_t n, size_t keep) {
  return std::vector<uint8_t>(p, p + std::min(n, keep));
}

// The first sectors, the camera boot sector and the catalog cluster of a card.
bool CardSectorsSeed(const std::string& path, const std::string& name) {
  int err = 0;
  auto h = Host().OpenPath(path, Access::Read, kOpenNormal, &err);
  if (!h) return false;
  QDiskSystem disk;
  int64_t catalog = 0;
  int64_t firstArea = -1;
  if (disk.Init(path) == QDiskSystem::kOk) {
    catalog = disk.CatalogAddr();
    const auto entries = disk.GetFileEntries();
    if (!entries.empty()) firstArea = disk.AreaStart(entries[0]);
  }
  disk.CloseCard();
  auto boot = ReadRaw(*h, VBR_START_ADDR, kSectorSize);
  auto cluster = catalog ? ReadRaw(*h, catalog, kSettingsSectorOffset + kSectorSize) : std::vector<uint8_t>{};
  // The head of the first recording, placed by the target at every area,
  // and the range the jobs work on: the first two recordings.
  auto head = firstArea >= 0 ? ReadRaw(*h, firstArea, 4 * kSectorSize) : std::vector<uint8_t>{};
  Seed("fuzz_card_catalog", name,
       Sections({ReadRaw(*h, 0, 2 * kSectorSize), boot, cluster, head, std::vector<uint8_t>{0, 1}}));
  return true;
}

void OtherLayoutSeeds() {
  struct Variant {
    const char* name;
    CardImageBuilder builder;
  };
  std::vector<Variant> variants;
  variants.push_back({"layout-fat32-pc", CardImageBuilder(4 * kGiB).Pc(CardImageBuilder::PcLayout::Fat32)});
  variants.push_back(
      {"layout-partition-table", CardImageBuilder(4 * kGiB).Pc(CardImageBuilder::PcLayout::PartitionTable)});
  variants.push_back({"layout-fat32-camera", CardImageBuilder(4 * kGiB).CameraType("FAT32")});
  variants.push_back({"layout-locked", CardImageBuilder(4 * kGiB).Recordings(5).Lock(1, 0x0A, 0x11)});
  for (auto& v : variants) {
    const std::string path = fuzz::ScratchDir() + "/" + v.name + ".img";
    std::string why;
    if (!v.builder.Write(path, &why) || !Host().RegisterCard(path, &why) || !CardSectorsSeed(path, v.name))
      std::fprintf(stderr, "zm_fuzz_seeds: %s: %s\n", v.name, why.c_str());
    fs::remove(path);
  }
}

void RecordingSeeds(QDiskSystem& disk, RawHandle& h, const DirFileEntry& e, int n) {
  const std::string name = e.Name();
  const int64_t area = disk.AreaStart(e);
  const auto head = ReadRaw(h, area, kSectorSize);
  if (head.size() != kSectorSize || std::memcmp(head.data(), "RIFF", 4) != 0) return;

  ZMCardAVICodec codec(&disk);
  if (codec.Open(name.c_str(), true) != 0) return;

  // Shortened copy: the same header fields, the first seconds' chunks cut short.
  CameraRecordingSettings set;
  set.width = get_le32(head.data() + camera_avi::kWidth);
  set.height = get_le32(head.data() + camera_avi::kHeight);
  set.fps = head[camera_avi::kFrameRate] ? head[camera_avi::kFrameRate] : 30;
  std::memcpy(set.start, head.data() + camera_avi::kStartTime, 6);
  std::memcpy(set.gsensorSetting, head.data() + camera_avi::AVI_GSENSOR_XYZ_ADDR, 3);
  set.groupKey = head[camera_avi::kGroupKey];
  CameraRecordingWriter writer(set);
  std::vector<std::vector<uint8_t>> frames;
  ChunkRecord* chunk = nullptr;
  int seconds = 0;
  while (seconds < kSeconds && codec.ReadChunk(&chunk) == 0) {
    if (chunk->id == FourCC("01wb")) {
      writer.AddAudioChunk(chunk->data, std::min<size_t>(chunk->size, kAudioBytes));
      ++seconds;
    } else {
      writer.AddVideoFrame(chunk->data, std::min<size_t>(chunk->size, kFrameBytes));
      if (frames.size() < 2) frames.push_back(Prefix(chunk->data, chunk->size, 1024));
    }
  }
  codec.FreeChunk(chunk);
  const std::vector<uint8_t> small = writer.Finish();

  uint32_t size = 0;
  auto gpsData = codec.ReadGPSData(&size);
  std::vector<uint8_t> gps = gpsData ? Prefix(gpsData.get(), size, kRecords * kGpsRawRecordSize) : std::vector<uint8_t>{};
  uint8_t gheader[kGSensorHeaderSize] = {};
  auto gData = codec.ReadGSensorData(&size, gheader);
  std::vector<uint8_t> gsensor =
      gData ? Prefix(gData.get(), size, kRecords * kGSensorSampleSize) : std::vector<uint8_t>{};
  codec.Close();

  std::vector<GpsRaw> gpsRecords;
  for (size_t off = 0; off + kGpsRawRecordSize <= gps.size(); off += kGpsRawRecordSize)
    gpsRecords.push_back(ParseGpsRaw(gps.data() + off));
  std::vector<GSensorSample> samples;
  for (size_t off = 0; off + kGSensorSampleSize <= gsensor.size(); off += kGSensorSampleSize)
    samples.push_back(ParseGSensorSample(gsensor.data() + off));
  const auto gpsBlock = gps.empty() ? std::vector<uint8_t>{} : MakeGpsBlock(gpsRecords);
  const auto gBlock = gsensor.empty() ? std::vector<uint8_t>{} : MakeGSensorBlock(samples);
  const auto raw = ReadRaw(h, area, kRawAreaBytes);

  const std::string tag = std::to_string(n) + "-" + name;
  Seed("fuzz_avi_file", tag + "-short", small);
  Seed("fuzz_avi_file", tag + "-raw", raw);
  Seed("fuzz_avi_card", tag + "-short", Sections({small, gBlock, gpsBlock}));
  Seed("fuzz_avi_card", tag + "-raw", Sections({raw, gBlock, gpsBlock}));
  Seed("fuzz_repair", tag + "-short", Sections({small, {28, static_cast<uint8_t>(set.fps)}}));
  Seed("fuzz_repair", tag + "-raw", Sections({raw, {static_cast<uint8_t>(n), static_cast<uint8_t>(set.fps)}}));

  // Frame numbers for the matcher: every 15th frame of a minute, then a
  // seek back (top bit set) and on.
  std::vector<uint8_t> framesNo;
  for (uint16_t f = 0; f < 1800; f += 15) {
    framesNo.push_back(static_cast<uint8_t>(f));
    framesNo.push_back(static_cast<uint8_t>(f >> 8));
  }
  framesNo.push_back(0x2C);
  framesNo.push_back(0x81);  // seek to 300
  std::vector<uint8_t> times(head.begin() + camera_avi::kStartTime, head.begin() + camera_avi::kStartTime + 6);
  Seed("fuzz_camera_records", tag, Sections({gps, gsensor, times, framesNo}));

  for (size_t i = 0; i < frames.size(); ++i) {
    const std::vector<uint8_t> record = gps.size() >= kGpsRawRecordSize
                                            ? std::vector<uint8_t>(gps.begin(), gps.begin() + kGpsRawRecordSize)
                                            : std::vector<uint8_t>{};
    Seed("fuzz_snapshot", tag + "-frame" + std::to_string(i),
         Sections({frames[i], record, {static_cast<uint8_t>(i == 0 ? 1 : 2)}}));
  }
}

// Firmware images: a boot image, an image whose body checksum holds, and one
// that picks the other area; the file sizes at and near both limits.
void FirmwareSeeds() {
  struct Image {
    const char* name;
    uint8_t target;
    uint8_t near;    // which of the target's sizes the file is near
    int16_t delta;   // and how far from it
    bool boot;
    bool selector;
  };
  const Image images[] = {
      {"boot-min", 0, 0, 0, true, false},
      {"body-sum", 0, 0, 4096, false, false},
      {"selector-120", 0, 1, 1000, false, true},
      {"target-125", '}', 0, 0, true, true},
      {"fits-125", 0, 2, 0, true, false},
      {"target-120-max", 'x', 3, 0, false, false},
      {"too-small", 0, 0, -2, true, false},
      {"too-large", 0, 3, 512, true, false},
  };
  for (const Image& im : images) {
    std::vector<uint8_t> start(8192, 0);
    for (size_t i = 0; i < start.size(); ++i) start[i] = static_cast<uint8_t>(i * 7 + 3);
    if (im.boot) std::memcpy(start.data(), "ZMBOOT", 6);
    // The body checksum at 4092 covers the 0x9F000 bytes from 4096, of which
    // only the start of the file is non-zero here.
    std::vector<uint8_t> body(start.begin() + 4096, start.end());
    put_le32(start.data() + 4092, FirmwareWordSum(body.data(), body.size()));
    std::vector<uint8_t> header(4);
    header[0] = im.target;
    header[1] = im.near;
    put_le16(header.data() + 2, static_cast<uint16_t>(im.delta));
    const std::vector<uint8_t> selector = im.selector ? std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0}
                                                      : std::vector<uint8_t>{};
    Seed("fuzz_firmware", im.name, Sections({header, start, selector}));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zm_fuzz_seeds DEMO.img OUTDIR\n");
    return 2;
  }
  const std::string card = argv[1];
  g_out = argv[2];
  std::string why;
  if (!Host().RegisterCard(card, &why)) {
    std::fprintf(stderr, "zm_fuzz_seeds: %s\n", why.c_str());
    return 1;
  }
  if (!CardSectorsSeed(card, "demo")) {
    std::fprintf(stderr, "zm_fuzz_seeds: cannot read %s\n", card.c_str());
    return 1;
  }
  OtherLayoutSeeds();

  QDiskSystem disk;
  if (disk.Init(card) != QDiskSystem::kOk) {
    std::fprintf(stderr, "zm_fuzz_seeds: %s is no camera card\n", card.c_str());
    return 1;
  }
  int err = 0;
  auto h = Host().OpenPath(card, Access::Read, kOpenNormal, &err);
  int n = 0;
  for (const DirFileEntry& e : disk.GetFileEntries()) RecordingSeeds(disk, *h, e, n++);
  disk.CloseCard();
  FirmwareSeeds();
  std::printf("zm_fuzz_seeds: %d seeds in %s\n", g_count, g_out.c_str());
  return 0;
}
