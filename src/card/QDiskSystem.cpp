/*
 * Resolves a volume name to a physical drive, opens it read-only, recognises the camera layout and
 * serves the recordings as views. Init runs its steps in a fixed order because each feeds the
 * next: the boot sectors give the file system types, these give the catalog address, and the
 * catalog gives each recording's area. Views open handles of their own from the drive number and
 * disk id kept here. Separate mutexes guard the catalog, the list of open views and the callback.
 */
#include "QDiskSystem.h"

#include <algorithm>
#include <cstring>

#include "Bytes.h"
#include "CameraCard.h"
#include "CardLayout.h"
#include "DebugTrace.h"
#include "LookupDrive.h"

namespace zm {

// The base gets null instead of the default card: asking for Instance() here would re-enter the
// static that is still being built. It also keeps the base destructor from calling ForgetCardFile
// on members already destroyed.
QDiskSystem::QDiskSystem() : QDiskFileIO(nullptr) {}

QDiskSystem::~QDiskSystem() {
  // CloseCard returns at once when no card is open, so the watcher and the main handle are dealt
  // with again here. The thread has to end before the members that Run uses are destroyed.
  CloseCard();
  StopAndWait();
  CloseDevice();
}

QDiskSystem& QDiskSystem::Instance() {
  static QDiskSystem card;
  return card;
}

void QDiskSystem::SetCardGoneCallback(std::function<void(int)> fn) {
  std::lock_guard<std::mutex> lock(m_mxCallback);
  m_pfnCardGone = std::move(fn);
}

int QDiskSystem::Fail(int code) {
  CloseDevice();
  m_nPhysicalId = -1;
  return code;
}

int QDiskSystem::Init(const std::string& volume) {
  if (IsCardOpen()) CloseCard();

  DriveLookup lookup;
  if (!LookupDrive(volume, &lookup)) {
    DebugTrace("QDiskSystem::Init() - Open drive %s failed \n", volume.c_str());
    return kErrLookup;
  }
  m_strVolume = volume;
  m_nPartitionId = lookup.partition;
  m_nDiskSectors = lookup.diskSectors;
  DebugTrace("QDiskSystem::Init() - Open drive %s , Physical ID %d , Partition ID %d \n", volume.c_str(),
             lookup.physicalDrive, lookup.partition);

  CloseDevice();
  // Recognition and playback only read: a write-protected card opens too.
  m_nDiskId = lookup.diskId;
  // The disk id ties the number to the disk just looked up: if the drive table was renumbered in
  // between, the open fails with ENODEV.
  if (!OpenDevice(lookup.physicalDrive, Access::Read, kOpenNormal, lookup.diskId)) {
    DebugTrace("QDiskSystem::Init() - Open Physical ID %d failed \n", lookup.physicalDrive);
    return Fail(IsAccessDenied(LastError()) ? kErrAccess : kErrOpen);
  }
  m_nPhysicalId = lookup.physicalDrive;

  if (!CheckZM411Format()) {
    DebugTrace("QDiskSystem::Init() - Not ZM Disk Format \n");
    return Fail(kErrNoTag);
  }
  if (LoadMBR() != 0) {
    DebugTrace("QDiskSystem::Init() - Load MBR failed \n");
    return Fail(kErrMbr);
  }
  if (LoadVBR() != 0) {
    DebugTrace("QDiskSystem::Init() - Load VBR failed \n");
    return Fail(kErrVbr);
  }
  if (!CheckVolumeLabel()) {
    DebugTrace("QDiskSystem::Init() - Not ZM Disk Format \n");
    return Fail(kErrLabel);
  }
  if (LoadFileEntry() != 0) {
    DebugTrace("QDiskSystem::Init() - Load file entry failed \n");
    return Fail(kErrCatalog);
  }
  // The watcher starts last, once the catalog is in place. Without it the card stays usable, but
  // its removal is not reported.
  if (!StartAndWait()) DebugTrace("QDiskSystem::Init() - card watcher not started \n");
  return kOk;
}

bool QDiskSystem::CheckZM411Format() {
  uint8_t sector[512];
  if (!SetDevicePointer64(VBR_START_ADDR) || !ReadDevice(sector, sizeof sector)) {
    DebugTrace("QDiskSystem::CheckZM411Format() - Read VBR_START_ADDR failed\n");
    CloseDevice();
    return false;
  }
  return HasFormatTag(sector);
}

int QDiskSystem::LoadMBR() {
  if (!IsDeviceOpen()) return -1;
  if (!SetDevicePointer64(0) || !ReadDevice(m_mbr, sizeof m_mbr)) {
    DebugTrace("QDiskSystem::LoadMBR() - Read MBR data failed \n");
    CloseDevice();
    return -1;
  }
  if (!HasBootSignature(m_mbr)) {
    DebugTrace("QDiskSystem::LoadMBR() - Signature !=0xAA55 \n");
    return -1;
  }
  return 0;
}

int QDiskSystem::LoadVBR() {
  if (!IsDeviceOpen() || !HasBootSignature(m_mbr)) return -1;

  if (!SetDevicePointer64(0) || !ReadDevice(bs_fat_1, sizeof bs_fat_1)) {
    DebugTrace("QDiskSystem::LoadVBR() - Read first partition failed 1\n");
    CloseDevice();
    return -1;
  }
  if (!HasBootSignature(bs_fat_1)) {
    DebugTrace("QDiskSystem::LoadVBR() - Signature != 0xAA55 \n");
    return -1;
  }
  // When the PC boot sector is sector 1, it replaces sector 0 in the same buffer. The signature
  // test above covered sector 0 only, which is why it is repeated once the kind is known.
  if (PcBootIsSector1(bs_fat_1)) {
    if (!SetDevicePointer64(kSectorSize) || !ReadDevice(bs_fat_1, sizeof bs_fat_1)) {
      DebugTrace("QDiskSystem::LoadVBR() - Read First Partition Failed 2\n");
      CloseDevice();
      return -1;
    }
  }

  // Classify the PC partition: FAT12/FAT16 at 54, FAT32 at 82.
  int which = 0;
  const char kind1 = PcBootKind(bs_fat_1, &which);
  if (kind1 == '0') {
    m_chFsType1 = '0';
    DebugTrace("QDiskSystem::LoadVBR() - Unknown File System Type 1\n");
    return -1;
  }
  if (!HasBootSignature(bs_fat_1)) {
    DebugTrace("QDiskSystem::LoadVBR() - bs_fat_1.bs_fat1.Signature !=0xAA55 1-%d\n", which);
    return -1;
  }
  m_chFsType1 = kind1;

  if (!SetDevicePointer64(VBR_START_ADDR) || !ReadDevice(bs_fat_2, sizeof bs_fat_2)) {
    DebugTrace("QDiskSystem::LoadVBR() - Read Second Partition Failed \n");
    CloseDevice();
    return -1;
  }
  const char kind2 = CameraBootKind(bs_fat_2, &which);
  if (kind2 == '0') {
    m_chFsType2 = '0';
    DebugTrace("QDiskSystem::LoadVBR() - Unknown File System Type 2\n");
    return -1;
  }
  if (!HasBootSignature(bs_fat_2)) {
    DebugTrace("QDiskSystem::LoadVBR() - bs_fat_1.bs_fat1.Signature !=0xAA55 2-%d\n", which);
    return -1;
  }
  m_chFsType2 = kind2;
  return 0;
}

bool QDiskSystem::CheckVolumeLabel() { return PcLabelIsCamera(bs_fat_1, m_chFsType1); }

std::string QDiskSystem::PcLabel() const {
  const int at = m_chFsType1 == '3' ? bs::kLabel32 : bs::kLabel16;
  std::string label(reinterpret_cast<const char*>(bs_fat_1 + at), 11);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
  return label;
}

int64_t QDiskSystem::CatalogOffset() const { return CatalogOffsetOf(bs_fat_2, m_chFsType2); }

// Both lists are emptied first, so a failed read leaves no entries of an earlier card. The new
// ones are built in locals and moved in together under the lock, which keeps device reads outside
// it.
int QDiskSystem::LoadFileEntry() {
  {
    std::lock_guard<std::mutex> lock(m_mxCatalog);
    m_vCatalog.clear();
    m_vAttributes.clear();
  }
  const int64_t offset = CatalogOffset();
  if (offset == 0) {
    DebugTrace("QDiskSystem::LoadFileEntry() - Get VBR Size 0 \n");
    return -1;
  }
  m_nCatalogAddr = VBR_START_ADDR + offset;

  std::vector<uint8_t> catalog(kCatalogBytes);
  if (!SetDevicePointer64(m_nCatalogAddr) || !ReadDevice(catalog.data(), kCatalogBytes)) {
    DebugTrace("QDiskSystem::LoadFileEntry() - Read File Entry Failed \n");
    CloseDevice();
    return -1;
  }

  uint8_t lockMap[kLockMapBytes] = {};
  if (!SetDevicePointer64(m_nCatalogAddr + kLockMapOffset) || !ReadDevice(lockMap, sizeof lockMap)) {
    DebugTrace("QDiskSystem::LoadFileEntry() - Read Lock Map Failed \n");
    // A missing lock map is not fatal: the catalog is parsed with no lock bits set. Clearing is
    // needed because a failed read may have filled part of the buffer.
    std::memset(lockMap, 0, sizeof lockMap);
  }
  std::vector<uint8_t> attributes;
  std::vector<DirFileEntry> list = ParseCatalog(catalog.data(), lockMap, &attributes);

  SetDevicePointer64(0);
  std::lock_guard<std::mutex> lock(m_mxCatalog);
  m_vCatalog = std::move(list);
  m_vAttributes = std::move(attributes);
  return 0;
}

std::vector<DirFileEntry> QDiskSystem::GetFileEntries() const {
  std::lock_guard<std::mutex> lock(m_mxCatalog);
  return m_vCatalog;
}

uint8_t QDiskSystem::CatalogAttribute(size_t i) const {
  std::lock_guard<std::mutex> lock(m_mxCatalog);
  return i < m_vAttributes.size() ? m_vAttributes[i] : 0;
}

int64_t QDiskSystem::AreaStart(const DirFileEntry& e) const { return AreaStartOf(m_nCatalogAddr, e.FirstCluster()); }

int QDiskSystem::OpenCardFile(const char* name, QDiskFileIO* view, char mode) {
  if (!name || !view) return -1;
  // Compare the first 8 bytes; a shorter name ends at its zero, which must
  // then meet a zero byte of the entry.
  char key[8] = {};
  // For the name AB the key is A, B and six zeros. It matches an entry whose third byte is zero,
  // whatever follows, but not one padded with a space. Characters after the eighth are ignored.
  for (int i = 0; i < 8 && name[i]; ++i) key[i] = name[i];
  DirFileEntry found;
  {
    std::lock_guard<std::mutex> lock(m_mxCatalog);
    if (m_vCatalog.empty()) return -1;
    auto it = std::find_if(m_vCatalog.begin(), m_vCatalog.end(), [&](const DirFileEntry& e) {
      for (int i = 0; i < 8; ++i) {
        if (e.raw[i] != static_cast<uint8_t>(key[i])) return false;
        if (key[i] == 0) return true;
      }
      return true;
    });
    if (it == m_vCatalog.end()) return -1;
    // A copy, because a reload of the catalog after the lock is released would leave the iterator
    // dangling.
    found = *it;
  }
  const int id = m_nPhysicalId.load();
  const Access access = mode == 'w' ? Access::ReadWrite : Access::Read;
  // The id is -1 once the card is closed. The view opens its own handle, so its device pointer is
  // independent of other views.
  if (id < 0 || !view->OpenDevice(id, access, kOpenNormal, m_nDiskId.load())) return -1;
  view->SetView(AreaStart(found), found.Size());
  std::lock_guard<std::mutex> lock(m_mxOpen);
  // The list holds a bare pointer it does not own, so a view must go through ForgetCardFile before
  // it is destroyed, as Close does.
  m_vOpen.push_back({view, mode});
  return 0;
}

void QDiskSystem::ForgetCardFile(QDiskFileIO* view) {
  std::lock_guard<std::mutex> lock(m_mxOpen);
  auto it = std::find_if(m_vOpen.begin(), m_vOpen.end(), [&](const IO_LIST& e) { return e.view == view; });
  if (it != m_vOpen.end()) m_vOpen.erase(it);
}

size_t QDiskSystem::OpenCount() const {
  std::lock_guard<std::mutex> lock(m_mxOpen);
  return m_vOpen.size();
}

void QDiskSystem::CloseCard() {
  if (!IsCardOpen()) return;
  {
    std::lock_guard<std::mutex> lock(m_mxOpen);
    // CloseDevice and not Close: Close would call ForgetCardFile, which locks m_mxOpen again and
    // would deadlock. The view objects survive, and their next device read fails.
    for (auto& e : m_vOpen) e.view->CloseDevice();
    m_vOpen.clear();
  }
  m_nPhysicalId = -1;
  StopAndWait();
}

void QDiskSystem::NotifyCardGone() {
  std::function<void(int)> fn;
  {
    std::lock_guard<std::mutex> lock(m_mxCallback);
    // The callback is copied and called without the lock, so it may itself call
    // SetCardGoneCallback.
    fn = m_pfnCardGone;
  }
  if (fn) fn(1);
}

void QDiskSystem::Run(QDiskSystem*) {
  for (;;) {
    // The pause between probes is split into 16 short waits, so a stop request is not held up for
    // the whole pause.
    for (int i = 0; i < 16; ++i)
      if (WaitForStop(100)) return;
    const int id = m_nPhysicalId.load();
    if (id == -1) continue;
    // The probe bypasses the host's cache where it can, so that a medium
    // that is gone is noticed even when sector 0 is still cached.
    QDiskFileIO probe(nullptr);
    // Each round opens a fresh handle with the disk id, so a card swapped for another counts as
    // gone too. The thread ends after reporting.
    if (!probe.OpenDevice(id, Access::Read, kOpenDirect, m_nDiskId.load())) {
      NotifyCardGone();
      return;
    }
    uint8_t sector[512];
    if (!probe.SetDevicePointer64(0) || !probe.ReadDevice(sector, sizeof sector)) {
      NotifyCardGone();
      probe.CloseDevice();
      return;
    }
    probe.CloseDevice();
  }
}

}  // namespace zm
