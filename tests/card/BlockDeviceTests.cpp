/*
 * Checks the layers that move bytes between the card code and a device or file. The view tests
 * share a 1 MiB patterned image registered as drive 0: SetUp opens it and lays a view at device
 * address 4096, and the tests move, read and write through that view while the test host counts
 * device reads. Other tests cover opening by drive number, the drive lookup with its capacity
 * limit, and the stdio-like file class.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "CStoReader.h"
#include "CardTestFixture.h"
#include "DiskFileIO.h"
#include "LookupDrive.h"
#include "QDiskFileIO.h"

using namespace zm;
using namespace zm::test;

namespace {

// A 1 MiB image whose byte i holds i % 251.
class ViewTest : public CardTest {
 protected:
  void SetUp() override {
    m_path = m_dir / "bytes.img";
    std::vector<uint8_t> data(1 << 20);
    // 512 % 251 is 10, so neighbouring sectors start with different values and a read from the
    // wrong sector is noticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
    FILE* f = std::fopen(m_path.c_str(), "wb");
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    std::fclose(f);
    ASSERT_TRUE(m_host.RegisterCard(m_path, nullptr));
    ASSERT_TRUE(m_view.OpenDevice(0, Access::ReadWrite));
    // The view claims more bytes than the 1 MiB image holds, so its size can be told from the
    // device's; tests of the limits set their own view.
    m_view.SetView(4096, 5'000'000);
  }
  // Takes a device address, not a view position: position 16 is At(4096 + 16), which is 4112 % 251
  // = 96.
  static uint8_t At(int64_t a) { return static_cast<uint8_t>(a % 251); }
  int Reads() { return m_host.counters().reads.load(); }

  std::string m_path;
  QDiskFileIO m_view{nullptr};
};

}  // namespace

TEST_F(ViewTest, ReadAcrossASectorBoundaryUsesATemporaryBuffer) {
  uint8_t b[4];
  m_view.Seek(16, 0);
  ASSERT_EQ(m_view.Read(b, 4), 4u);  // fills the cache with sector 4096
  EXPECT_EQ(m_view.CacheAddress(), 4096);
  m_view.Seek(510, 0);
  const int before = Reads();
  // Positions 510 to 513 lie on both sides of the sector boundary at 512; one device read fetches
  // them, although the first sector is already cached.
  ASSERT_EQ(m_view.Read(b, 4), 4u);
  EXPECT_EQ(Reads(), before + 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], At(4096 + 510 + i));
  EXPECT_EQ(m_view.CacheAddress(), 4096);  // left as it was
  EXPECT_EQ(m_view.Position(), 514);
}

TEST_F(ViewTest, SmallReadsInOneSectorCostOneDeviceRead) {
  uint8_t a[4], b[4];
  m_view.Seek(16, 0);
  const int before = Reads();
  ASSERT_EQ(m_view.Read(a, 4), 4u);
  m_view.Seek(40, 0);
  ASSERT_EQ(m_view.Read(b, 4), 4u);
  EXPECT_EQ(Reads(), before + 1);
  EXPECT_EQ(a[0], At(4096 + 16));
  EXPECT_EQ(b[3], At(4096 + 43));
}

TEST_F(ViewTest, AlignedWholeSectorsGoStraightToTheCaller) {
  std::vector<uint8_t> buf(1024);
  m_view.SetView((1 << 20) - 1024, 1024);  // the device's last two sectors
  const int before = Reads();
  ASSERT_EQ(m_view.Read(buf.data(), 512), 512u);
  ASSERT_EQ(m_view.Read(buf.data() + 512, 512), 512u);
  EXPECT_EQ(Reads(), before + 2);
  EXPECT_EQ(m_view.CacheAddress(), -1);  // the cache was not used
  EXPECT_EQ(buf[1023], At((1 << 20) - 1));
  EXPECT_EQ(m_view.Read(buf.data(), 512), 0u);  // past the device's end
}

TEST_F(ViewTest, FailedReadKeepsPositionAndEmptiesTheCache) {
  uint8_t b[4];
  m_view.Seek(8, 0);
  ASSERT_EQ(m_view.Read(b, 4), 4u);
  m_view.Seek(600, 0);  // another sector: would go to the cache
  // failReadAt is compared with the running count of reads, so the current count plus one hits the
  // next read and spares the one after it.
  m_host.counters().failReadAt = Reads() + 1;
  EXPECT_EQ(m_view.Read(b, 4), 0u);
  EXPECT_EQ(m_view.Position(), 600);
  EXPECT_EQ(m_view.CacheAddress(), -1);
  ASSERT_EQ(m_view.Read(b, 4), 4u);  // the next read works again
  EXPECT_EQ(b[0], At(4096 + 600));
}

TEST_F(ViewTest, SeekAndTellOfTheEndGiveTheViewSize) {
  m_view.Seek(100, 0);
  // Seeking to the end reports the size without moving: the position is still 100 below.
  EXPECT_EQ(m_view.Seek(0, 2), 5'000'000);
  EXPECT_EQ(m_view.Tell(2), 5'000'000);
  EXPECT_EQ(m_view.Tell(0), 100);
  EXPECT_EQ(m_view.Seek(-4, 0), -1);  // before the view: refused, the position stays
  EXPECT_EQ(m_view.Tell(0), 100);
}

// A view is one recording's area: no read reaches the bytes around it.
TEST_F(ViewTest, ReadsStayInsideTheView) {
  m_view.SetView(4096, 1000);
  uint8_t b[8];
  m_view.Seek(996, 0);
  // 996 + 8 is 1004, past the 1000 bytes of the view; the whole read is refused rather than cut to
  // the 4 bytes left.
  EXPECT_EQ(m_view.Read(b, 8), 0u);  // would run past the end
  EXPECT_EQ(m_view.Position(), 996);
  EXPECT_FALSE(m_view.ReadError());  // refused, not a device error
  ASSERT_EQ(m_view.Read(b, 4), 4u);  // the last bytes of the view
  EXPECT_EQ(b[3], At(4096 + 999));
  EXPECT_EQ(m_view.Read(b, 1), 0u);  // at the end
}

TEST_F(ViewTest, WriteKeepsTheBytesAroundItAndRefusesThePastEnd) {
  m_view.SetView(4096, 2048);
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  m_view.Seek(509, 0);
  // Bytes 509 to 511 end one sector and 512 to 513 begin the next, so both sectors hold neighbours
  // that the write must not change.
  ASSERT_EQ(m_view.Write(data, 5), 5);
  uint8_t back[9];
  m_view.Seek(507, 0);
  ASSERT_EQ(m_view.Read(back, 9), 9u);
  const uint8_t expect[9] = {At(4096 + 507), At(4096 + 508), 1, 2, 3, 4, 5, At(4096 + 514), At(4096 + 515)};
  EXPECT_EQ(std::memcmp(back, expect, 9), 0);
  m_view.Seek(2046, 0);
  // 2046 + 5 is 2051, past the 2048 bytes of the view: a refused write gives -1, where a refused
  // read gives 0.
  EXPECT_EQ(m_view.Write(data, 5), -1);
}

TEST_F(ViewTest, UnalignedDevicePointerIsLoweredAndTraced) {
  TraceCapture trace;
  int64_t pos = -1;
  ASSERT_TRUE(m_view.SetDevicePointer64(1000, kFileBegin, &pos));
  // 1000 is lowered to the sector start 512, which the trace prints in hex as 200.
  EXPECT_EQ(pos, 512);
  EXPECT_TRUE(trace.Contains("QDiskFileIO::WriteDevice - repair address = 200\n"));

  CStoReader sto;
  ASSERT_TRUE(sto.OpenDevice(0, Access::Read));
  ASSERT_TRUE(sto.SetDevicePointer64(1000, kFileBegin, &pos));
  EXPECT_TRUE(trace.Contains("repair address = 200\n"));
  ASSERT_TRUE(sto.SetDevicePointer(1000, kFileBegin, &pos));  // the plain move keeps the address
  EXPECT_EQ(pos, 1000);
  uint8_t b[2];
  ASSERT_TRUE(sto.ReadDevice(b, 2));
  EXPECT_EQ(b[0], At(1000));
  sto.CloseDevice();
  EXPECT_FALSE(sto.ReadDevice(b, 2));
  EXPECT_FALSE(sto.WriteDevice(b, 2));
  EXPECT_TRUE(trace.Contains("WriteDevice - the device is not open\n"));
}

TEST_F(ViewTest, OpenDeviceOpensThatDriveOfTheTable) {
  const std::string second = m_dir / "second.img";
  {
    FILE* f = std::fopen(second.c_str(), "wb");
    std::vector<uint8_t> s(512, 0xC3);
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
  }
  ASSERT_TRUE(m_host.RegisterCard(second, nullptr));
  CStoReader sto;
  // Drive numbers follow the order of registration: SetUp's image is 0 and this one 1. Its first
  // byte, 0xC3, differs from the other image's 0.
  ASSERT_TRUE(sto.OpenDevice(1, Access::Read));
  uint8_t b;
  ASSERT_TRUE(sto.ReadDevice(&b, 1));
  EXPECT_EQ(b, 0xC3);
  TraceCapture trace;
  QDiskFileIO v(nullptr);
  EXPECT_FALSE(v.OpenDevice(9, Access::Read));
  EXPECT_TRUE(trace.Contains("QDiskFileIO::OpenDevice - open failed, errno 19"));  // ENODEV
}

TEST_F(CardTest, LookupDriveCapacityCheckRefusesTwoGigabytes) {
  struct Case { int64_t bytes; int error; bool ok; };
  // The limit itself is refused and one sector more passes. The size is filled in even on refusal:
  // 2 GiB gives 4194304 sectors.
  const Case cases[] = {{2 * kGiB, -8, false}, {2 * kGiB + 512, 0, true}};
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = m_dir / ("cap" + std::to_string(i++) + ".img");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, c.bytes), 0);
    ::close(fd);
    ASSERT_TRUE(m_host.RegisterCard(path, nullptr));
    DriveLookup out;
    int error = 99;
    EXPECT_EQ(LookupDrive(path, &out, &error, true), c.ok);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(out.diskSectors, c.bytes / 512);
    EXPECT_TRUE(LookupDrive(path, &out, &error, false));
    EXPECT_EQ(error, 0);
  }
  DriveLookup out;
  int error = 0;
  EXPECT_FALSE(LookupDrive(m_dir / "none.img", &out, &error, false));
  EXPECT_EQ(error, -1);
}

TEST(DiskFileIO, FileOperationsFollowStdio) {
  TempDir dir;
  DiskFileIO f;
  const std::string path = dir / "f.bin";
  EXPECT_EQ(f.Read(nullptr, 4), 0u);
  EXPECT_EQ(f.Tell(0), -1);
  EXPECT_EQ(f.Open((dir / "missing").c_str(), "rb"), nullptr);
  ASSERT_NE(f.Open(path.c_str(), "wb"), nullptr);
  EXPECT_EQ(f.Write("abcdef", 0), 0);
  EXPECT_EQ(f.Write("abcdef", 6), 6);
  EXPECT_EQ(f.Tell(2), 6);
  EXPECT_EQ(f.Close(), 0);
  ASSERT_NE(f.Open(path.c_str(), "rb"), nullptr);
  char b[4] = {};
  EXPECT_EQ(f.Seek(2, 0), 2);
  EXPECT_EQ(f.Read(b, 3), 3u);
  EXPECT_EQ(std::string(b, 3), "cde");
  EXPECT_EQ(f.Tell(2), 6);  // size, and the position stays
  EXPECT_EQ(f.Tell(0), 5);
  // One byte is left and three are asked for: a short block counts as nothing read.
  EXPECT_EQ(f.Read(b, 3), 0u);  // incomplete block
  EXPECT_EQ(f.Seek(-1, 2), 5);
  EXPECT_EQ(f.Seek(-10, 0), -1);
  EXPECT_TRUE(f.IsOpen());
  EXPECT_EQ(f.Close(), 0);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.Close(), 0);
}
