// The open camera card: recognises the layout through the raw drive, keeps
// the three key sectors, loads the catalog and lock map, opens recordings as
// views on their areas, and watches for the card being pulled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DirFileEntry.h"
#include "GinThread.h"
#include "QDiskFileIO.h"

namespace zm {

class QDiskSystem : public QDiskFileIO, public GinThread<QDiskSystem> {
 public:
  // Init results.
  enum : int {
    kOk = 0,
    kErrLookup = -1,      // the volume does not resolve to a drive
    kErrOpen = -2,        // the drive could not be opened
    kErrMbr = -3,
    kErrVbr = -4,
    kErrLabel = -5,       // PC volume label is not "ZMFS..."
    kErrCatalog = -6,
    kErrNoTag = -7,       // no format tag at the camera partition
    kErrAccess = -8,      // the drive could not be opened: access denied
  };

  QDiskSystem();
  ~QDiskSystem() override;

  // The program's card.
  static QDiskSystem& Instance();

  // Opens the card holding `volume` (device node or image path); a card
  // already open is closed first. Returns kOk or one of the codes above.
  // User-interface thread only.
  int Init(const std::string& volume);
  // Closes every open recording, forgets the drive and stops the watcher,
  // waiting until it has ended. The main handle stays open until the next Init.
  void CloseCard();
  bool IsCardOpen() const { return m_nPhysicalId.load() != -1; }
  // Called once, on the watcher thread, with 1 when the card is gone.
  void SetCardGoneCallback(std::function<void(int)> fn);

  int LoadMBR();
  int LoadVBR();
  bool CheckZM411Format();
  bool CheckVolumeLabel();

  // (Re)reads catalog and lock map into the catalog list. 0 or -1.
  int LoadFileEntry();
  // A copy of the catalog list, in list order.
  std::vector<DirFileEntry> GetFileEntries() const;
  // The card's attribute byte of catalog list entry i (the in-memory entry
  // carries the lock flags in its place); 0 when out of range.
  uint8_t CatalogAttribute(size_t i) const;
  // Opens the recording called `name` (first 8 characters) on `view`.
  // 0 or -1. Any thread.
  int OpenCardFile(const char* name, QDiskFileIO* view, char mode);
  // Removes `view` from the open list; nothing when it is not there. Any thread.
  void ForgetCardFile(QDiskFileIO* view);
  size_t OpenCount() const;

  // Byte address of recording area of `e` (catalog address + (cluster-2) * 32 KiB).
  int64_t AreaStart(const DirFileEntry& e) const;

  int PhysicalId() const { return m_nPhysicalId.load(); }
  int PartitionId() const { return m_nPartitionId; }
  const std::string& Volume() const { return m_strVolume; }
  int64_t DiskSectors() const { return m_nDiskSectors; }
  int64_t CatalogAddr() const { return m_nCatalogAddr; }
  char FsType1() const { return m_chFsType1; }
  char FsType2() const { return m_chFsType2; }
  const uint8_t* Mbr() const { return m_mbr; }
  const uint8_t* BootSector1() const { return bs_fat_1; }
  const uint8_t* BootSector2() const { return bs_fat_2; }
  // The PC partition's volume label (11 characters as on the card).
  std::string PcLabel() const;

 protected:
  void Run(QDiskSystem*) override;  // the card watcher

 private:
  int Fail(int code);
  int64_t CatalogOffset() const;
  void NotifyCardGone();

  uint8_t m_mbr[512] = {};
  uint8_t bs_fat_1[512] = {};
  uint8_t bs_fat_2[512] = {};
  char m_chFsType1 = '0';
  char m_chFsType2 = '0';
  mutable std::mutex m_mxCatalog;
  std::vector<DirFileEntry> m_vCatalog;
  std::vector<uint8_t> m_vAttributes;
  std::atomic<int> m_nPhysicalId{-1};
  int m_nPartitionId = 0;
  std::atomic<uint64_t> m_nDiskId{0};  // the disk Init looked up; views open only that
  std::string m_strVolume;
  int64_t m_nCatalogAddr = 0;
  int64_t m_nDiskSectors = 0;
  mutable std::mutex m_mxOpen;
  std::vector<IO_LIST> m_vOpen;
  std::mutex m_mxCallback;
  std::function<void(int)> m_pfnCardGone;
};

}  // namespace zm
