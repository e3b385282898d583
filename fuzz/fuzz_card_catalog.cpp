// Card layout recognition and catalog loading on an arbitrary card: the first
// sectors (PC boot sector or partition table, and the sector after it), the
// camera partition's boot sector and the catalog cluster (catalog, lock map,
// partition record, settings sector) all come from the input; the rest of the
// card reads as zeros. The job thread's own catalog scan runs on the same
// card; then delete, unlock and repair run on a range of the recordings it
// found, and nothing may change outside the lock map and the areas of the
// camera partition that the catalog names.
//
// Input sections: bytes at 0, the camera boot sector at 128 MiB, the catalog
// cluster, a recording head, and two bytes choosing the range (first, count).
// The cluster is placed where the boot sector's FAT16 size puts the catalog
// and where its FAT32 size puts it; the head is placed at the area start of
// every catalog entry, wherever its first cluster points.
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include <string>

#include "Bytes.h"
#include "CameraCard.h"
#include "CSourceBoxCtx.h"
#include "CardImageBuilder.h"
#include "CardLayout.h"
#include "FuzzSupport.h"
#include "QDiskSystem.h"
#include "ZMCardAVICodec.h"

using namespace zm;

namespace {

fuzz::MemHost& TheHost() {
  static auto* host = new fuzz::MemHost("/fuzz/card.img", std::make_shared<fuzz::MemImage>(4 * kGiB));
  return *host;
}

void PlaceCatalog(fuzz::MemImage& image, const fuzz::Span& boot, const fuzz::Span& cluster) {
  if (boot.size < 40) return;
  const uint8_t* b = boot.data;
  const int64_t reserved = get_le16(b + bs::kReservedSectors);
  const int64_t fats = b[bs::kNumFats];
  for (int64_t fatSize : {int64_t(get_le16(b + bs::kFatSize16)), int64_t(get_le32(b + bs::kFatSize32))}) {
    const int64_t at = VBR_START_ADDR + (reserved + fats * fatSize) * kSectorSize;
    if (at > VBR_START_ADDR) image.Put(at, cluster.data, cluster.size);
  }
}

// Places the recording head at the start of each catalog entry's area.
void PlaceHeads(fuzz::MemImage& image, int64_t catalog, const fuzz::Span& head) {
  if (head.size == 0) return;
  uint8_t entries[kCatalogBytes];
  if (!image.Read(catalog, entries, sizeof entries)) return;
  for (int i = 0; i < kCatalogEntries; ++i) {
    const uint8_t* e = entries + i * kCatalogEntrySize;
    const int32_t cluster = static_cast<int32_t>((uint32_t(get_le16(e + 20)) << 16) | get_le16(e + 26));
    const int64_t at = catalog + (int64_t(cluster) - 2) * kAreaClusterBytes;
    if (at >= 0 && at + static_cast<int64_t>(head.size) <= image.Size()) image.Put(at, head.data, head.size);
  }
}

// A sector the jobs may write: the lock map, or one inside the area of a
// catalog entry whose area lies after the catalog cluster and inside the card.
bool MayWrite(fuzz::MemImage& image, int64_t catalog, int64_t sector) {
  const int64_t at = sector * kSectorSize;
  if (at == catalog + kLockMapOffset) return true;
  uint8_t entries[kCatalogBytes];
  if (!image.Read(catalog, entries, sizeof entries)) return false;
  for (int i = 0; i < kCatalogEntries; ++i) {
    const uint8_t* e = entries + i * kCatalogEntrySize;
    const int64_t cluster = static_cast<int32_t>((uint32_t(get_le16(e + 20)) << 16) | get_le16(e + 26));
    const int64_t start = catalog + (cluster - 2) * kAreaClusterBytes;
    const int64_t end = start + get_le32(e + 28);
    if (cluster >= 3 && start >= VBR_START_ADDR && end <= image.Size() && at >= start && at + kSectorSize <= end)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallHost(&TheHost());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemHost& host = TheHost();
  fuzz::MemImage& image = host.Image();
  image.Reset();
  const auto s = fuzz::SplitSections(data, size, 5);
  image.Put(0, s[0].data, std::min<size_t>(s[0].size, 2 * kSectorSize));
  image.Put(VBR_START_ADDR, s[1].data, std::min<size_t>(s[1].size, kSectorSize));
  PlaceCatalog(image, s[1], s[2]);
  int64_t catalog = 0;
  {
    CameraCardLayout layout;
    if (RecogniseCameraCard([&](int64_t at, uint8_t* sec) { return image.Read(at, sec, kSectorSize); }, &layout) ==
        kCardOk)
      catalog = layout.catalogAddr;
  }
  if (catalog) PlaceHeads(image, catalog, {s[3].data, std::min<size_t>(s[3].size, 8 * kSectorSize)});

  {
    QDiskSystem disk;
    if (disk.Init(host.Name()) == QDiskSystem::kOk) {
      (void)disk.PcLabel();
      const auto entries = disk.GetFileEntries();
      for (size_t i = 0; i < entries.size(); ++i) {
        (void)disk.CatalogAttribute(i);
        (void)entries[i].Name();
        (void)entries[i].Ext();
        (void)disk.AreaStart(entries[i]);
      }
      (void)disk.CatalogAttribute(entries.size());
      if (!entries.empty()) {
        // Opening the first recording sets a view on its area, wherever the
        // catalog says it is.
        ZMCardAVICodec codec(&disk);
        if (codec.Open(entries[0].Name().c_str(), false) == 0) codec.Close();
      }
      if (disk.LoadFileEntry() != 0 || disk.GetFileEntries().size() != entries.size()) std::abort();
      disk.CloseCard();
    }
  }

  // The job thread's scan builds its job list from the same sectors.
  {
    CSourceBoxCtx ctx(nullptr, host.Name());
    // No job kind: the thread ends at once and touches nothing.
    ctx.Prepare(nullptr, 0, 0);
    if (ctx.Start()) (void)ctx.JobList();
    ctx.End(CMyThread::kInfinite);
  }
  if (!image.WrittenSectors().empty()) std::abort();  // recognising a card never writes it

  // The jobs that write, on a range of the job list with its identity.
  if (catalog == 0) return 0;
  const int first = s[4].size > 0 ? s[4].data[0] : 0;
  const int count = s[4].size > 1 ? 1 + s[4].data[1] % 8 : 1;
  for (int kind : {AVI_EVENT_UNLOCK_BY_GROUP, AVI_EVENT_REPAIR_BY_GROUP, AVI_EVENT_DELETE_BY_GROUP}) {
    CSourceBoxCtx probe(nullptr, host.Name());
    probe.Prepare(nullptr, 0, 0);
    if (!probe.Start()) break;
    const std::vector<FileEntry> list = probe.JobList();
    probe.End(CMyThread::kInfinite);
    if (static_cast<size_t>(first) >= list.size()) break;
    JobRequest req;
    req.firstFile = first;
    req.fileCount = std::min<int>(count, static_cast<int>(list.size()) - first);
    req.idCount = req.fileCount;
    req.headerByte16 = list[static_cast<size_t>(first)].CatalogIndex();
    for (int k = 0; k < req.fileCount; ++k) {
      const FileEntry& e = list[static_cast<size_t>(first + k)];
      req.ids[k].catalogIndex = e.CatalogIndex();
      std::memcpy(req.ids[k].start, e.Start(), 6);
    }
    CSourceBoxCtx job(nullptr, host.Name());
    job.Prepare(&req, 1, kind);
    if (job.Start()) {
      while (job.JobActive()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    job.End(CMyThread::kInfinite);
    for (int64_t sector : image.WrittenSectors())
      if (!MayWrite(image, catalog, sector)) std::abort();  // a write outside the recording areas
  }
  return 0;
}
