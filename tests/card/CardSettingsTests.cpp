// The settings sector: device settings, time zone and the password digest.
#include <sys/wait.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "CardManagementFixture.h"
#include "Cmd5Capi.h"

using namespace zm;
using namespace zm::test;

namespace {

std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

std::string Md5(const std::string& s) {
  Cmd5Capi md5;
  return md5.HashText(s);
}

class CardSettings : public CardManagementTest {
 protected:
  void SetUp() override { MakeCard(CardImageBuilder(3 * kGiB)); }
};

}  // namespace

TEST(Cmd5Capi, DigestsOfRfc1321TestSuite) {
  const std::pair<const char*, const char*> kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  Cmd5Capi md5;
  for (const auto& [text, digest] : kCases) {
    EXPECT_EQ(md5.HashText(text), digest) << '"' << text << '"';
    EXPECT_EQ(md5.Result(), digest);
    EXPECT_TRUE(md5.Succeeded());
  }
  // Bytes, not a C string: an embedded zero byte is hashed too.
  EXPECT_NE(md5.HashText(std::string("a\0b", 3)), Md5("a"));
}

// Only the device-settings bytes change; the digest and every byte the
// system does not own stay as they were.
TEST_F(CardSettings, WriteSettingsSetsItsBytesOnly) {
  struct Case {
    int res, fps, tv, mic, x, y, z;
    uint8_t b39, b42, b43, b44;
  };
  const Case kCases[] = {
      {0, 0, 1, 1, 5, 10, 20, 1, 1, 1, 1},
      {1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0},
  };
  std::vector<uint8_t> before(512);
  for (int i = 0; i < 512; ++i) before[i] = static_cast<uint8_t>(0x30 + i % 64);
  for (const Case& c : kCases) {
    Poke(SettingsAddress(), before);
    const ImageSnapshot snap = Snapshot();
    ASSERT_EQ(m_disk.WriteSettings(m_path, c.res, c.fps, c.tv, c.mic, c.x, c.y, c.z), 0);
    std::vector<uint8_t> want = before;
    for (int i = 32; i < 39; ++i) want[i] = 0;
    want[39] = c.b39;
    want[42] = c.b42;
    want[43] = c.b43;
    want[44] = c.b44;
    want[45] = static_cast<uint8_t>(c.x);
    want[46] = static_cast<uint8_t>(c.y);
    want[47] = static_cast<uint8_t>(c.z);
    want[48] = 'U';
    EXPECT_EQ(Settings(), want) << "indexes " << c.res << c.fps << c.tv << c.mic;
    EXPECT_EQ(snap.ChangedSectors(Snapshot()), std::vector<int64_t>{SettingsAddress()});
  }
}

TEST_F(CardSettings, TimeZoneIsWrittenOnlyWhenItDiffers) {
  struct Case {
    uint8_t b40, b41;
    int hours;
    int result;
    bool written;
  };
  const Case kCases[] = {
      {'U', 0xFB, -5, 251, false},
      {'U', 0x00, -5, 251, true},
      {0x00, 0xFB, -5, 251, true},  // the value without its mark is not valid
      {'U', 0xFB, 8, 8, true},
      {'U', 0x0C, 12, 12, false},
  };
  for (const Case& c : kCases) {
    Poke(SettingsAddress() + 40, {c.b40, c.b41});
    ResetFaults();
    EXPECT_EQ(m_disk.SetTimeZone(m_path, c.hours), c.result) << c.hours;
    EXPECT_EQ(m_host.counters().writes.load() > 0, c.written) << c.hours;
    const auto s = Settings();
    EXPECT_EQ(s[40], 'U');
    EXPECT_EQ(s[41], static_cast<uint8_t>(c.hours));
  }
}

TEST_F(CardSettings, PasswordChangesAndChecks) {
  enum Stored { kNone, kEmptyDigest, kDigestOfSecret };
  struct Case {
    Stored stored;
    const char* oldPw;
    const char* newPw;
    int result;
  };
  const Case kCases[] = {
      {kNone, "", "n3w", 0},             // no password: changed with an empty old one
      {kNone, "anything", "n3w", -3},    // ... but not with a non-empty one
      {kEmptyDigest, "", "n3w", 0},      // the empty password counts as none
      {kDigestOfSecret, "", "n3w", -2},
      {kDigestOfSecret, "wrong", "n3w", -3},
      {kDigestOfSecret, "secret", "n3w", 0},
      {kDigestOfSecret, "secret", "", 0},  // back to the empty password
  };
  for (const Case& c : kCases) {
    const std::string stored = c.stored == kNone ? std::string(32, '\0') : Md5(c.stored == kEmptyDigest ? "" : "secret");
    Poke(SettingsAddress(), Text(stored));
    const ImageSnapshot snap = Snapshot();
    SCOPED_TRACE(std::string("old '") + c.oldPw + "' new '" + c.newPw + "'");
    ASSERT_EQ(m_disk.ChangePassword(m_path, c.oldPw, c.newPw), c.result);
    const auto changed = snap.ChangedSectors(Snapshot());
    if (c.result != 0) {
      EXPECT_TRUE(changed.empty());
      continue;
    }
    EXPECT_EQ(changed, std::vector<int64_t>{SettingsAddress()});
    const auto s = Settings();
    EXPECT_EQ(std::string(s.begin(), s.begin() + 32), Md5(c.newPw));  // lower-case hex text
    EXPECT_EQ(m_disk.CheckPassword(m_path, c.newPw), 0);
    EXPECT_EQ(m_disk.CheckPassword(m_path, std::string(c.newPw) + "x"), -4);
    if (*c.newPw) {
      EXPECT_EQ(m_disk.CheckPassword(m_path, ""), -4);
    }
  }
}

TEST_F(CardSettings, CardWithoutPasswordAcceptsAnyPassword) {
  for (const char* pw : {"", "x", "some longer pass phrase"}) EXPECT_EQ(m_disk.CheckPassword(m_path, pw), 0) << pw;
  uint8_t sector[512];
  ASSERT_EQ(m_disk.ReadSettings(m_path, sector), 0);
  EXPECT_EQ(sector[40], 'U');
}

// Every operation refuses cards it cannot use, and writes nothing to them.
TEST_F(CardSettings, UnusableCardsFailWithoutWriting) {
  struct Card {
    const char* what;
    CardImageBuilder builder;
    int check;   // CheckPassword and ReadSettings
  };
  const Card kCards[] = {
      {"2 GiB card", CardImageBuilder(2 * kGiB), -8},
      {"no camera boot sector", CardImageBuilder(3 * kGiB).CameraSignature(false), -1},
  };
  for (const Card& c : kCards) {
    SCOPED_TRACE(c.what);
    const std::string path = MakeCard(c.builder, std::string("bad") + std::to_string(&c - kCards) + ".img");
    const ImageSnapshot snap = Snapshot();
    uint8_t sector[512];
    EXPECT_EQ(m_disk.CheckPassword(path, ""), c.check);
    EXPECT_EQ(m_disk.ReadSettings(path, sector), c.check);
    EXPECT_EQ(m_disk.WriteSettings(path, 0, 0, 0, 0, 5, 5, 5), -1);
    EXPECT_EQ(m_disk.SetTimeZone(path, 3), -1);
    EXPECT_EQ(m_disk.ChangePassword(path, "", "x"), -1);
    EXPECT_TRUE(snap.ChangedSectors(Snapshot()).empty());
  }
  EXPECT_EQ(m_disk.CheckPassword(m_dir / "missing.img", ""), -1);
}

TEST_F(CardSettings, OpenFailuresTellAccessDeniedApart) {
  m_host.counters().denyOpen = EACCES;
  uint8_t sector[512];
  EXPECT_EQ(m_disk.CheckPassword(m_path, ""), -13);
  EXPECT_EQ(m_disk.ReadSettings(m_path, sector), -13);
  EXPECT_EQ(m_disk.WriteSettings(m_path, 0, 0, 0, 0, 5, 5, 5), -1);
  EXPECT_EQ(m_disk.ChangePassword(m_path, "", "x"), -1);
  m_host.counters().denyOpen = EIO;
  EXPECT_EQ(m_disk.CheckPassword(m_path, ""), -1);
}

// Without rights on the device node the host itself refuses the open.
TEST_F(CardSettings, CardWithoutPermissionGivesAccessDenied) {
  ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(m_path.c_str(), IsRoot() ? 0600 : 0), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Root passes every permission check: try as an ordinary user.
    if (IsRoot() && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    CDiskSystem disk;
    _exit(disk.CheckPassword(m_path, "") == -13 && disk.WriteSettings(m_path, 0, 0, 0, 0, 1, 1, 1) == -1 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 100) << "could not drop privileges";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A volume that cannot be unmounted is not written behind the host's back;
// the operations that only read go on.
TEST_F(CardSettings, BusyVolumeIsNotWritten) {
  m_host.refuseDismount = true;
  const ImageSnapshot snap = Snapshot();
  EXPECT_EQ(m_disk.WriteSettings(m_path, 0, 0, 0, 0, 5, 5, 5), -1);
  EXPECT_EQ(m_disk.SetTimeZone(m_path, 3), -1);
  EXPECT_EQ(m_disk.ChangePassword(m_path, "", "x"), -1);
  EXPECT_TRUE(snap.ChangedSectors(Snapshot()).empty());
  EXPECT_EQ(m_disk.CheckPassword(m_path, "x"), 0);
  uint8_t sector[512];
  EXPECT_EQ(m_disk.ReadSettings(m_path, sector), 0);
  m_host.refuseDismount = false;
  EXPECT_EQ(m_disk.SetTimeZone(m_path, 3), 3);
  EXPECT_GT(m_host.dismounts.load(), 0);
}

// Each read and each write of every operation is failed in turn (whole, and
// cut short): the operation must report failure every time. A sector that
// could not be read must never pass for "no password".
TEST_F(CardSettings, EveryFailedTransferIsReported) {
  InjectionTally tally;
  Poke(SettingsAddress(), Text(Md5("secret")));
  struct Op {
    const char* name;
    std::function<int()> run;
  };
  uint8_t sector[512];
  const Op kOps[] = {
      {"ReadSettings", [&] { return m_disk.ReadSettings(m_path, sector); }},
      {"CheckPassword", [&] { return m_disk.CheckPassword(m_path, "other"); }},
      {"WriteSettings", [&] { return m_disk.WriteSettings(m_path, 0, 0, 1, 1, 5, 10, 20); }},
      {"SetTimeZone", [&] {
         Poke(SettingsAddress() + 40, {0, 0});
         return m_disk.SetTimeZone(m_path, 7) == 7 ? 0 : -1;
       }},
      {"ChangePassword", [&] {
         Poke(SettingsAddress(), Text(Md5("secret")));
         return m_disk.ChangePassword(m_path, "secret", "secret");
       }},
  };
  for (const Op& op : kOps) {
    ResetFaults();
    const int ok = op.run();
    const int reads = m_host.counters().reads, writes = m_host.counters().writes;
    // CheckPassword of a wrong password is -4 without faults; the others 0.
    const int clean = std::string(op.name) == "CheckPassword" ? -4 : 0;
    ASSERT_EQ(ok, clean) << op.name;
    ASSERT_GT(reads, 0);
    for (bool cut : {false, true}) {
      for (int k = 1; k <= reads; ++k) {
        ResetFaults();
        m_host.counters().shortTransfers = cut;
        m_host.counters().failReadAt = k;
        const int r = op.run();
        EXPECT_LT(r, 0) << op.name << " read " << k << (cut ? " cut short" : "");
        EXPECT_NE(r, clean) << op.name << " read " << k;
      }
      for (int k = 1; k <= writes; ++k) {
        ResetFaults();
        m_host.counters().shortTransfers = cut;
        m_host.counters().failWriteAt = k;
        EXPECT_LT(op.run(), 0) << op.name << " write " << k << (cut ? " cut short" : "");
      }
    }
  }
}

// The settings writers work only on a card recognised as the camera's: a
// card with a plain PC label or without the format tag, whose camera boot
// sector still names a catalog, gets nothing written.
TEST_F(CardSettings, WritersRefuseACardThatIsNoCameraCard) {
  struct Case {
    const char* what;
    CardImageBuilder card;
  };
  const Case cases[] = {
      {"PC label NO NAME", CardImageBuilder(3 * kGiB).PcLabel("NO NAME")},
      {"no format tag", CardImageBuilder(3 * kGiB).FormatTag(0, 0)},
      {"no PC signature", CardImageBuilder(3 * kGiB).PcSignature(false)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeCard(c.card, "other" + std::to_string(n++) + ".img");
    const ImageSnapshot snap = Snapshot();
    EXPECT_EQ(m_disk.WriteSettings(m_path, 0, 0, 1, 1, 5, 10, 20), -1);
    EXPECT_EQ(m_disk.SetTimeZone(m_path, 3), -1);
    EXPECT_EQ(m_disk.ChangePassword(m_path, "", "secret"), -1);
    EXPECT_TRUE(snap.ChangedSectors(Snapshot()).empty());
  }
}
