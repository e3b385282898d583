// The firmware image check and upload: the word sum, the checksums of an
// image file (whole and body only) and the upload of the image to a camera
// card in memory, as the firmware command does it: the file is checked
// first, then read whole and handed to the upload.
//
// Input sections: a header (byte 0 the target area: 'x' 120, '}' 125, other
// automatic; byte 1 and 2-3 the file size, see below), the bytes at the
// start of the file,
// the bytes from 4 before the area selector (688624). The file is zero
// elsewhere.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Bytes.h"
#include "CDiskSystem.h"
#include "CardImageBuilder.h"
#include "CardLayout.h"
#include "FuzzSupport.h"

using namespace zm;

namespace {

constexpr size_t kSelectorPieceAt = 688624;
constexpr int64_t kSettingsSector = 9216;  // from the catalog address

struct Card {
  fuzz::MemHost host{"/fuzz/card.img", fuzz::BuildCameraCard(4 * kGiB)};
  int64_t settingsSector = 0;
  Card() {
    fuzz::InstallHost(&host);
    settingsSector = (CardImageBuilder(4 * kGiB).CatalogAddress() + kSettingsSector) / kSectorSize;
  }
};

Card& TheCard() {
  static Card* card = new Card;
  return *card;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheCard();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto s = fuzz::SplitSections(data, size, 3);
  uint8_t head[4] = {};
  if (s[0].size) std::memcpy(head, s[0].data, std::min<size_t>(s[0].size, sizeof head));
  const int target = head[0];
  // The file size: near one of the sizes where the checks change (the lower
  // limit, the area selector, the most that fits the 125 area, the upper
  // limit), up to 32 KiB either side, so the runs stay short.
  static const int64_t kNear[] = {kFirmwareMinBytes, int64_t(kSelectorPieceAt) + 4, 3071488,
                                  kFirmwareMaxBytes};
  const int64_t delta = static_cast<int16_t>(get_le16(head + 2));
  const size_t fileSize = static_cast<size_t>(kNear[head[1] % 4] + delta);

  std::vector<uint8_t> file(fileSize, 0);
  const size_t startLen = std::min({s[1].size, fileSize, kSelectorPieceAt});
  if (startLen) std::memcpy(file.data(), s[1].data, startLen);
  size_t pieceLen = 0;
  if (s[2].size && kSelectorPieceAt < fileSize) {
    pieceLen = std::min(s[2].size, fileSize - kSelectorPieceAt);
    std::memcpy(file.data() + kSelectorPieceAt, s[2].data, pieceLen);
  }
  // The file is zero outside its two pieces (the first ends well before the
  // second, which starts at an even offset), so its word sum is theirs.
  const uint32_t expectSum = FirmwareWordSum(file.data(), startLen) +
                             FirmwareWordSum(file.data() + kSelectorPieceAt, pieceLen);
  // The sum of a piece is the sum of its halves when the first half has an
  // even length.
  const size_t half = (startLen / 2) & ~size_t(1);
  if (FirmwareWordSum(file.data(), startLen) !=
      FirmwareWordSum(file.data(), half) + FirmwareWordSum(file.data() + half, startLen - half))
    std::abort();

  const std::string path = fuzz::ScratchDir() + "/firmware.bin";
  if (!WriteFile(path, file)) std::abort();
  const auto bodySum = FirmwareChecksum(path, true);
  const auto fileSum = bodySum ? FirmwareChecksum(path, false) : std::nullopt;
  const bool inRange = static_cast<int64_t>(fileSize) >= kFirmwareMinBytes &&
                       static_cast<int64_t>(fileSize) <= kFirmwareMaxBytes;
  if (bodySum.has_value() != inRange) std::abort();
  if (!fileSum) return 0;
  if (*fileSum != expectSum) std::abort();

  Card& card = TheCard();
  fuzz::MemImage& image = card.host.Image();
  image.Reset();
  file.resize((fileSize + 511) / 512 * 512, 0);
  CDiskSystem disk;
  const int rc =
      disk.UploadFirmware(card.host.Name(), file.data(), static_cast<uint32_t>(file.size()), *fileSum, *bodySum, target);
  // Only the firmware areas below the camera partition and the settings
  // sector may change; a refused image changes nothing.
  for (int64_t sector : image.WrittenSectors()) {
    if (rc != 0) std::abort();
    if (sector >= kFirmwareArea120 / kSectorSize && sector < kCameraPartitionSector) continue;
    if (sector == card.settingsSector) continue;
    std::abort();
  }
  return 0;
}
