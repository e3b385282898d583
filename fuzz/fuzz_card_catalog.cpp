// Card layout recognition and catalog loading on an arbitrary card: the first
// sectors (PC boot sector or partition table, and the sector after it), the
// camera partition's boot sector and the catalog cluster (catalog, lock map,
// partition record, settings sector) all come from the input; the rest of the
// card reads as zeros. The job thread's own catalog scan runs on the same
// card.
//
// Input sections: bytes at 0, the camera boot sector at 128 MiB, the catalog
// cluster. The cluster is placed where the boot sector's FAT16 size puts the
// catalog and where its FAT32 size puts it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Bytes.h"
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallHost(&TheHost());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemHost& host = TheHost();
  fuzz::MemImage& image = host.Image();
  image.Reset();
  const auto s = fuzz::SplitSections(data, size, 3);
  image.Put(0, s[0].data, std::min<size_t>(s[0].size, 2 * kSectorSize));
  image.Put(VBR_START_ADDR, s[1].data, std::min<size_t>(s[1].size, kSectorSize));
  PlaceCatalog(image, s[1], s[2]);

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
  return 0;
}
