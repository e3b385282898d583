/*
 * Checks how a card's catalog becomes a list of recordings and how views open them by name. A test
 * describes an image with CardImageBuilder, lets MakeCard write and register it, and calls Init,
 * which loads the catalog and then the lock map; GetFileEntries, AreaStart and QDiskFileIO::Open
 * then work from that state. Read failures are provoked through the counters of m_host, which
 * number the reads, so a test sets the count to zero before it picks one to fail. The later tests
 * cover closing the card under open views, several card sizes, and a failure at each read of Init.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CardTestFixture.h"

using namespace zm;
using namespace zm::test;

// m_disk belongs to the derived class, so it is destroyed before the host, the scope and the
// temporary directory in CardTest. Views are locals of a test body and go before m_disk, whose
// open list they leave.
class Catalog : public CardTest {
 protected:
  // Opens a 3 GiB card with the given catalog slots.
  void Open(std::vector<CatalogSlot> slots, std::function<void(CardImageBuilder&)> more = {}) {
    CardImageBuilder b(3 * kGiB);
    b.Slots(std::move(slots));
    // Runs after Slots and before the image is written, so a test can add locks or area contents
    // that belong to the slots.
    if (more) more(b);
    m_builder = b;
    ASSERT_EQ(m_disk.Init(MakeCard(b)), 0);
  }
  // The size is 128 MiB, or 4096 clusters of 32 KiB. Recordings laid end to end from cluster 3
  // therefore start at 3, 4099 and 8195.
  static CatalogSlot Rec(const char* name, int32_t cluster, uint8_t attr = 0x20) {
    return {name, "AVI", attr, cluster, 0x8000000, 0};
  }

  CardImageBuilder m_builder;
  QDiskSystem m_disk;
};

TEST_F(Catalog, RecordingsTakeLockSlotsInListOrder) {
  Open({Rec("PICT0001", 3), Rec("PICT0002", 4099), Rec("PICT0003", 8195)}, [](auto& b) {
    b.Lock(0, 0x02, 0x11).Lock(1, 0x00, 0x22).Lock(2, 0x0A, 0x33);
  });
  const auto list = m_disk.GetFileEntries();
  ASSERT_EQ(list.size(), 3u);
  const uint8_t flags[] = {0x02, 0x00, 0x0A};
  const uint16_t byte0[] = {0x11, 0x22, 0x33};
  // Lock flags differ per entry, so a shift by one slot would show: 0x02 and 0x0A (0x08 with 0x02)
  // lock, 0x00 does not.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i].Name(), "PICT000" + std::to_string(i + 1));
    EXPECT_EQ(list[i].Ext(), "AVI");
    EXPECT_EQ(list[i].Index(), i);
    EXPECT_EQ(list[i].LockFlags(), flags[i]);
    EXPECT_EQ(list[i].LockByte0(), byte0[i]);
    EXPECT_EQ(m_disk.CatalogAttribute(i), 0x20);
  }
  EXPECT_TRUE(list[0].IsLocked());
  EXPECT_FALSE(list[1].IsLocked());
  EXPECT_TRUE(list[2].IsLocked());
}

TEST_F(Catalog, OnlyRecordingEntriesAreCollected) {
  CatalogSlot label{"DR_DISK ", "   ", 0x08, 0, 0, 0};
  CatalogSlot deleted = Rec("PICT0009", 3);
  deleted.firstByte = 0xE5;
  // Of the seven slots only those with attribute 0x20 or 0x21 are kept; 0x08, 0x30, 0xA0 and 0 are
  // passed over. Lock slots count kept recordings, not catalog slots: PICT0002 sits in slot 3 but
  // takes lock 1, and CatalogAttribute(1) follows the same numbering.
  Open({label, Rec("PICT0001", 3), Rec("SUBDIR", 5, 0x30), Rec("PICT0002", 4099, 0x21), Rec("HIDDEN", 6, 0xA0),
        CatalogSlot{"", "", 0, 0, 0, 0}, deleted},
       [](auto& b) { b.Lock(0, 0x08).Lock(1, 0x04).Lock(2, 0x02); });
  const auto list = m_disk.GetFileEntries();
  ASSERT_EQ(list.size(), 3u);  // the empty slot does not end the catalog
  EXPECT_EQ(list[0].Name(), "PICT0001");
  EXPECT_EQ(list[1].Name(), "PICT0002");
  EXPECT_EQ(m_disk.CatalogAttribute(1), 0x21);
  EXPECT_EQ(list[2].raw[0], 0xE5);  // a deleted mark is not special here
  EXPECT_TRUE(list[0].IsLocked());   // 0x08
  EXPECT_FALSE(list[1].IsLocked());  // 0x04
  EXPECT_TRUE(list[2].IsLocked());   // 0x02
}

TEST_F(Catalog, AreasLieAtTheirClusterFromTheCatalog) {
  const std::vector<uint8_t> mark1 = {'a', 'r', 'e', 'a', '1'}, mark2 = {'a', 'r', 'e', 'a', '2'};
  Open({Rec("PICT0001", 3), Rec("PICT0002", 0x1003)}, [&](auto& b) {
    b.AreaData(1, mark1).AreaData(2, mark2);
  });
  const int64_t catalog = m_disk.CatalogAddr();
  const auto list = m_disk.GetFileEntries();
  // Cluster 2 is the catalog itself, so an area starts (cluster - 2) * 32768 bytes after it: 3
  // gives 32768, and 0x1003 gives 0x1001 * 32768, which is 128 MiB + 32768.
  EXPECT_EQ(m_disk.AreaStart(list[0]), catalog + 32768);
  EXPECT_EQ(m_disk.AreaStart(list[1]), catalog + 128 * kMiB + 32768);
  for (auto [name, mark] : {std::pair{"PICT0001", mark1}, std::pair{"PICT0002", mark2}}) {
    QDiskFileIO view(&m_disk);
    ASSERT_NE(view.Open(name, "rb"), nullptr);
    // Asking for the length must not move the position, since the read below still expects the
    // mark at the start of the area.
    EXPECT_EQ(view.Tell(2), 0x8000000);
    uint8_t got[5];
    ASSERT_EQ(view.Read(got, 5), 5u);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 5), mark);
  }
}

TEST_F(Catalog, HighClusterWordCounts) {
  Open({Rec("PICT0001", 0x10003)});
  EXPECT_EQ(m_disk.GetFileEntries()[0].FirstCluster(), 0x10003);
  // With the low word alone the cluster would be 3 and the area 32768 bytes after the catalog. The
  // product is just over 2 GiB, hence the 64-bit factor.
  EXPECT_EQ(m_disk.AreaStart(m_disk.GetFileEntries()[0]), m_disk.CatalogAddr() + int64_t(0x10001) * 32768);
}

TEST_F(Catalog, OpenMatchesTheEightCharacterName) {
  Open({Rec("PICT0001", 3), Rec("PICT0002", 4099), Rec("PICT", 8195)});
  struct Case { const char* name; const char* mode; bool ok; };
  const Case cases[] = {
      {"PICT0002", "rb", true},     {"PICT0002.AVI", "r", true},  // only 8 characters compared
      {"PICT000", "rb", false},     {"PICT", "rb", true},         // the zero ending the name must match
      {"PICT0009", "rb", false},    {"PICT0001", "w", true},
      {"PICT0001", "a", false},     {"", "rb", false},
  };
  for (const auto& c : cases) {
    QDiskFileIO view(&m_disk);
    EXPECT_EQ(view.Open(c.name, c.mode) != nullptr, c.ok) << c.name << " " << c.mode;
  }
  EXPECT_EQ(m_disk.OpenCount(), 0u);  // every view left the open list when destroyed
}

TEST_F(Catalog, AreaBeyondTheCardOpensButReadsFailCleanly) {
  // The first cluster puts the area almost 64 TiB after the catalog; the second is negative as an
  // int32_t. Opening only looks up the name, so the bad address first matters when reading.
  Open({Rec("PICT0001", 0x7FFFFFFF), Rec("PICT0002", static_cast<int32_t>(0x80000003))});
  for (const char* name : {"PICT0001", "PICT0002"}) {
    QDiskFileIO view(&m_disk);
    ASSERT_NE(view.Open(name, "rb"), nullptr);
    // One read is smaller than a 512-byte sector and the other spans eight; both must return 0
    // bytes.
    uint8_t b[16];
    EXPECT_EQ(view.Read(b, 16), 0u);
    std::vector<uint8_t> big(4096);
    EXPECT_EQ(view.Read(big.data(), 4096), 0u);
  }
}

TEST_F(Catalog, UnreadableLockMapMeansUnlockedAndUnreadableCatalogFails) {
  CardImageBuilder b(3 * kGiB);
  b.Slots({Rec("PICT0001", 3)}).Lock(0, 0x02);
  const std::string path = MakeCard(b);
  // Reads of Init: tag, MBR, PC boot sector, camera boot sector, catalog, lock map.
  m_host.counters().reads = 0;
  // The sixth read is the lock map. The count restarts above because it must cover the reads of
  // Init alone.
  m_host.counters().failReadAt = 6;
  TraceCapture trace;
  ASSERT_EQ(m_disk.Init(path), 0);
  EXPECT_TRUE(trace.Contains("QDiskSystem::LoadFileEntry() - Read Lock Map Failed \n"));
  ASSERT_EQ(m_disk.GetFileEntries().size(), 1u);
  EXPECT_FALSE(m_disk.GetFileEntries()[0].IsLocked());

  m_host.counters().reads = 0;
  m_host.counters().failReadAt = 5;
  EXPECT_EQ(m_disk.Init(path), -6);
  EXPECT_TRUE(trace.Contains("QDiskSystem::LoadFileEntry() - Read File Entry Failed \n"));
  // The entry loaded by the previous Init must not survive a failed one.
  EXPECT_TRUE(m_disk.GetFileEntries().empty());

  m_host.counters().failReadAt = 0;
  ASSERT_EQ(m_disk.Init(path), 0);
  // The lock is back, so the earlier unlocked state came from the failed read and not from the
  // image.
  EXPECT_TRUE(m_disk.GetFileEntries()[0].IsLocked());
  EXPECT_EQ(m_disk.LoadFileEntry(), 0);  // a reload through the main handle
}

TEST_F(Catalog, CloseCardClosesOpenRecordings) {
  Open({Rec("PICT0001", 3), Rec("PICT0002", 4099)});
  QDiskFileIO a(&m_disk), b(&m_disk);
  ASSERT_NE(a.Open("PICT0001", "rb"), nullptr);
  ASSERT_NE(b.Open("PICT0002", "rb"), nullptr);
  EXPECT_EQ(m_disk.OpenCount(), 2u);
  b.Close();
  EXPECT_EQ(m_disk.OpenCount(), 1u);
  // View b has already left the list by itself; a is still open and has to be closed from the
  // disk's side. The object a stays usable, but its reads return 0.
  m_disk.CloseCard();
  EXPECT_EQ(m_disk.OpenCount(), 0u);
  EXPECT_FALSE(a.IsOpen());
  uint8_t x[4];
  EXPECT_EQ(a.Read(x, 4), 0u);
  QDiskFileIO c(&m_disk);
  EXPECT_EQ(c.Open("PICT0001", "rb"), nullptr);  // no card: the drive is forgotten
}

// Readers on several threads open, read and close while the card is closed
// under them: no crash, no stale view in the open list.
TEST_F(Catalog, OpenListSurvivesConcurrentReadersAndClose) {
  Open({Rec("PICT0001", 3), Rec("PICT0002", 4099)});
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      while (!stop) {
        QDiskFileIO view(&m_disk);
        // Once the card is closed, Open fails and the thread keeps retrying until stop is set.
        if (!view.Open(t % 2 ? "PICT0001" : "PICT0002", "rb")) continue;
        uint8_t buf[700];
        // 700 bytes is no multiple of 512, so reads begin and end inside sectors. Results are
        // ignored because the close may fall between any two reads.
        for (int i = 0; i < 8; ++i) view.Read(buf, sizeof buf);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  m_disk.CloseCard();
  // Gives the readers time to run against the closed card before they are stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  // Joining first ensures that every view has been destroyed before the open list is counted.
  for (auto& r : readers) r.join();
  EXPECT_EQ(m_disk.OpenCount(), 0u);
}

TEST_F(CardTest, FormattedCardsOfEverySizeListTheirAreas) {
  // One disk object serves all sizes, so anything left over from the previous card would show in
  // the next list.
  QDiskSystem disk;
  const int64_t sizes[] = {2 * kGiB + 128 * kMiB, 4 * kGiB, 8 * kGiB, 16 * kGiB, 32 * kGiB};
  for (int64_t size : sizes) {
    CardImageBuilder b(size);
    const std::string path = MakeCard(b, std::to_string(size) + ".img");
    ASSERT_EQ(disk.Init(path), 0) << size;
    const auto list = disk.GetFileEntries();
    EXPECT_EQ(static_cast<int>(list.size()), b.AreaCount()) << size;
    EXPECT_EQ(disk.CatalogAddr(), b.CatalogAddress());
    ASSERT_FALSE(list.empty());
    // Areas are numbered from 1, so the last name carries the count: 5 areas end with PICT0005.
    EXPECT_EQ(list.back().Name(), [&] { char n[16]; std::snprintf(n, sizeof n, "PICT%04d", b.AreaCount()); return std::string(n); }());
    disk.CloseCard();
    std::remove(path.c_str());
  }
}

// Each read of opening a card (layout recognition and catalog load) failed in
// turn, whole and cut short: the open reports failure every time, writes
// nothing and leaves no card open. The one exception is the lock map: an
// unreadable lock map is logged and read as no locks, and the card opens.
TEST_F(Catalog, EveryFailedReadOfTheOpenIsReported) {
  InjectionTally tally;
  CardImageBuilder b(3 * kGiB);
  b.Recordings(5).Lock(1, 0x02);
  const std::string card = MakeCard(b);
  auto& c = m_host.counters();
  c.reads = 0;
  ASSERT_EQ(m_disk.Init(card), 0);
  // A clean open gives the number of reads, so the loop below reaches each of them without a fixed
  // count. The check for more than 2 keeps it from passing with next to nothing tested.
  const int reads = c.reads.load();
  m_disk.CloseCard();
  ASSERT_GT(reads, 2);
  for (bool cut : {false, true}) {
    for (int k = 1; k <= reads; ++k) {
      SCOPED_TRACE((cut ? "short read " : "failed read ") + std::to_string(k));
      c.reads = 0;
      c.writes = 0;
      c.shortTransfers = cut;
      c.failReadAt = k;
      // A new capture for each round, so that a lock map message from an earlier round cannot
      // choose the branch below.
      TraceCapture trace;
      const int rc = m_disk.Init(card);
      // The log message, not the value of k, tells the lock map read apart, so the test does not
      // depend on its position. Recording 1 is locked in the image, so flags of 0 show that the
      // map was dropped.
      if (trace.Contains("Read Lock Map Failed")) {
        EXPECT_EQ(rc, 0);
        for (const auto& e : m_disk.GetFileEntries()) EXPECT_EQ(e.LockFlags(), 0);
      } else {
        EXPECT_NE(rc, 0);
        EXPECT_FALSE(m_disk.IsCardOpen());
      }
      EXPECT_EQ(c.writes.load(), 0);
      // Switched off before the card is closed, so the fault applies to Init only.
      c.failReadAt = 0;
      m_disk.CloseCard();
    }
  }
  c.shortTransfers = false;
  ASSERT_EQ(m_disk.Init(card), 0);  // and the card still opens afterwards
  EXPECT_EQ(m_disk.GetFileEntries().size(), 5u);
}
