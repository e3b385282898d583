// zmcard settings, timezone, password, check-password, firmware and
// speedtest as a user runs them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "Bytes.h"
#include "CDiskSystem.h"
#include "CardImageBuilder.h"
#include "CliRunner.h"
#include "Cmd5Capi.h"
#include "ImageSnapshot.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

// Runs a shell command line and keeps its stdout and stderr.
CmdResult Shell(const std::string& cmd) { return RunShell(cmd + " 2>&1"); }

// Gives each test a fresh 3 GiB card image and a way to read its settings sector straight from the
// file. The tests run zmcard as a separate process, then compare its exit status and text with the
// bytes really on the card, or with a snapshot taken beforehand when nothing may change. Commands
// that read standard input get it from small numbered files in the same temporary folder.
class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override { m_card = Card(CardImageBuilder(3 * kGiB)); }

  // Also remembers the builder, from which Settings() takes the catalog address. Settings() still
  // reads m_card, so call it before building another card with a different layout. EXPECT is used
  // because ASSERT cannot return from a function with a result.
  std::string Card(const CardImageBuilder& b, const std::string& name = "card.img") {
    m_builder = b;
    const std::string path = m_dir / name;
    EXPECT_TRUE(b.Write(path));
    return path;
  }
  // A file of `text` to give a command as its standard input.
  std::string Input(const std::string& text) {
    // The counter gives every call its own file: in0.txt, in1.txt and so on.
    const std::string path = m_dir / ("in" + std::to_string(m_inputs++) + ".txt");
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // command reads it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Opens the image anew on each call, so it sees what the last command wrote. The settings sector
  // lies 9216 bytes, or 18 sectors of 512, past the catalog address.
  std::vector<uint8_t> Settings() const {
    std::vector<uint8_t> b(512);
    std::ifstream in(m_card, std::ios::binary);
    in.seekg(m_builder.CatalogAddress() + 9216);
    in.read(reinterpret_cast<char*>(b.data()), 512);
    return b;
  }

  TempDir m_dir;
  CardImageBuilder m_builder;
  std::string m_card;
  int m_inputs = 0;
};

}  // namespace

TEST_F(SettingsCommands, WriteThenReadSettings) {
  const CmdResult w = RunZmcard("settings " + m_card +
                                " --resolution 720P --frame-rate 15 --tv-out PAL --microphone Off --gsensor 5,10,20");
  ASSERT_EQ(w.status, 0) << w.out;
  EXPECT_EQ(w.out, "Device settings written.\n");
  const auto s = Settings();
  // Ten bytes, 39 to 48. Byte 41 is the time zone, which this command must leave at 0, and bytes
  // 45 to 47 hold the three G-sensor values in the order given.
  EXPECT_EQ(std::vector<uint8_t>(s.begin() + 39, s.begin() + 49),
            (std::vector<uint8_t>{1, 'U', 0, 1, 0, 1, 5, 10, 20, 'U'}));

  const CmdResult j = RunZmcard("settings " + m_card + " --json", false);
  EXPECT_EQ(j.status, 0);
  EXPECT_EQ(j.out,
            "{\"schemaVersion\":1,\"command\":\"settings\",\"result\":\"ok\",\"passwordSet\":false,\"tvOut\":\"PAL\",\"resolution\":\"720P\",\"frameRate\":15,\"microphone\":\"Off\","
            "\"gsensor\":[5,10,20],\"deviceSettingsValid\":true,\"timeZone\":0,\"timeZoneValid\":true}\n");
  const CmdResult t = RunZmcard("settings " + m_card, false);
  EXPECT_TRUE(Has(t.out, "G-sensor X,Y,Z:    5,10,20")) << t.out;
  EXPECT_TRUE(Has(t.out, "Password:          none")) << t.out;
}

// Values out of range never reach the card.
TEST_F(SettingsCommands, BadValuesAreRefusedBeforeTheCard) {
  // Complete and valid apart from the missing --gsensor, so a refusal in the first loop can come
  // from the G-sensor text alone.
  const std::string good = " --resolution VGA --frame-rate 30 --tv-out NTSC --microphone On";
  const char* kBad[] = {
      " --gsensor 0,10,20",  " --gsensor 5,10,21", " --gsensor 5,10",   " --gsensor 5,10,20,1",
      " --gsensor 5,,20",    " --gsensor a,b,c",   " --gsensor 5,10,2x",
  };
  const ImageSnapshot before(m_card);
  for (const char* g : kBad) {
    const CmdResult r = RunZmcard("settings " + m_card + good + g);
    EXPECT_EQ(r.status, 2) << g;
    EXPECT_TRUE(Has(r.out, "--gsensor takes X,Y,Z, each from 1 to 20")) << r.out;
  }
  // The first four sets have one wrong value each. The last has valid values but leaves options
  // out, which is refused too.
  for (const char* args : {" --resolution 1080P --frame-rate 30 --tv-out NTSC --microphone On --gsensor 1,1,1",
                           " --resolution VGA --frame-rate 25 --tv-out NTSC --microphone On --gsensor 1,1,1",
                           " --resolution VGA --frame-rate 30 --tv-out SECAM --microphone On --gsensor 1,1,1",
                           " --resolution VGA --frame-rate 30 --tv-out NTSC --microphone maybe --gsensor 1,1,1",
                           " --resolution VGA --gsensor 1,1,1"}) {
    EXPECT_EQ(RunZmcard("settings " + m_card + args).status, 2) << args;
  }
  for (const char* hours : {"13", "-13", "x", "5h", ""}) {
    // The quotes matter for the empty case: without them the shell would drop the argument, and
    // timezone without a value just shows the zone.
    const CmdResult r = RunZmcard("timezone " + m_card + " '" + hours + "'");
    EXPECT_EQ(r.status, 2) << hours;
    EXPECT_TRUE(Has(r.out, "from -12 to 12")) << r.out;
  }
  // One comparison covers all the refused commands above, since the snapshot was taken before the
  // first of them.
  EXPECT_TRUE(before.ChangedSectors(ImageSnapshot(m_card)).empty());
}

TEST_F(SettingsCommands, TimeZone) {
  const CmdResult r = RunZmcard("timezone " + m_card + " -5");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Time zone written: GMT -5\n");
  // The zone is stored as a signed byte: -5 is 256 - 5 = 251, or 0xFB.
  EXPECT_EQ(Settings()[41], 0xFB);
  // Without a value it shows what the card holds and writes nothing.
  const CmdResult shown = RunZmcard("timezone " + m_card);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, "Time zone: GMT -5\n");
  EXPECT_EQ(Settings()[41], 0xFB);
  EXPECT_EQ(RunZmcard("timezone " + m_card + " --set-local").status, 0);  // this PC's own
  EXPECT_EQ(static_cast<int8_t>(Settings()[41]), GetTimeZoneHours());
}

TEST_F(SettingsCommands, PasswordFromStandardInput) {
  const std::string log = m_dir / "debug.txt";
  const std::string run = "env -u ZM_CARD_IMAGES ZM_DEBUG_LOG=" + log + " " + ZMCARD_PATH + " ";
  struct Step {
    const char* command;
    const char* input;
    int status;
    const char* message;
  };
  // The steps build on each other and must stay in order: the card starts without a password, then
  // holds hunter2, then sesame. For `password` the three lines are the old password, the new one
  // and its confirmation, and an empty first line means no old one. The step with \r\n shows that
  // the carriage return is not taken into the password, because sesame with a plain \n is accepted
  // next.
  const Step kSteps[] = {
      {"password", "\nhunter2\nhunter3\n", 2, "the new password and its confirmation differ"},
      {"password", "\nhunter2\n", 2, "three lines expected"},
      {"check-password", "anything\n", 0, "The card accepts the password"},  // none set yet
      {"password", "\nhunter2\nhunter2\n", 0, "Password changed."},
      {"check-password", "hunter2\n", 0, "The card accepts the password"},
      {"check-password", "hunter2", 0, "The card accepts the password"},  // no line end
      {"check-password", "Hunter2\n", 1, "wrong password"},
      {"check-password", "\n", 1, "wrong password"},
      {"check-password", "", 2, "one line of standard input"},
      {"password", "\nx\nx\n", 1, "give the old one"},
      {"password", "hunter\nx\nx\n", 1, "the old password is wrong"},
      {"password", "hunter2\r\nsesame\r\nsesame\r\n", 0, "Password changed."},
      {"check-password", "sesame\n", 0, "The card accepts the password"},
  };
  Cmd5Capi md5;
  for (const Step& s : kSteps) {
    const std::vector<uint8_t> before = Settings();
    const CmdResult r = Shell(run + s.command + " " + m_card + " < " + Input(s.input));
    EXPECT_EQ(r.status, s.status) << s.command << " with " << s.input << ": " << r.out;
    EXPECT_TRUE(Has(r.out, s.message)) << r.out;
    EXPECT_FALSE(Has(r.out, "hunter2") || Has(r.out, md5.HashText("hunter2"))) << r.out;
    // A refused change and any check must leave the whole sector as it was.
    if (s.status != 0 || std::string(s.command) == "check-password") {
      EXPECT_EQ(Settings(), before) << s.command;
    }
  }
  const auto stored = Settings();
  // The card keeps the password as 32 characters of MD5 text at the very start of the sector.
  EXPECT_EQ(std::string(stored.begin(), stored.begin() + 32), md5.HashText("sesame"));
  // Neither a password nor its digest reaches the debug log.
  std::ifstream in(log);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* pw : {"hunter2", "sesame"}) {
    EXPECT_FALSE(Has(trace, pw)) << trace;
    EXPECT_FALSE(Has(trace, md5.HashText(pw))) << trace;
  }
}

// On a terminal nothing typed is echoed.
TEST_F(SettingsCommands, PasswordOnATerminalIsNotEchoed) {
  // script(1) gives the command a pseudo-terminal fed from our pipe; each
  // line is sent once its prompt shows in the typescript, as a user types.
  const std::string log = m_dir / "typescript";
  // Polls the typescript for a prompt up to 600 times at 0.05 s, about 30 s. After that it returns
  // anyway, so a missing prompt makes the test fail instead of hang. grep's errors are hidden
  // because the file may not exist yet.
  const std::string wait = "w() { for i in $(seq 600); do grep -q \"$1\" " + log +
                           " 2>/dev/null && return; sleep 0.05; done; }; ";
  // script's -f flushes the typescript after each write; without it the prompts could sit in a
  // buffer while w waits for them. -e passes on the command's exit status. The first line sent is
  // empty because the card has no old password.
  const std::string cmd = "(" + wait + "w 'Old Password:'; printf '\\n'; w 'New Password:'; printf 'hunter2\\n'; "
                          "w 'Confirm New Password:'; printf 'hunter2\\n') | script -qfec '" +
                          std::string(ZMCARD_PATH) + " password " + m_card + "' " + log;
  const CmdResult r = Shell(cmd);
  EXPECT_TRUE(Has(r.out, "Old Password:")) << r.out;
  EXPECT_TRUE(Has(r.out, "Confirm New Password:")) << r.out;
  EXPECT_TRUE(Has(r.out, "Password changed.")) << r.out;
  EXPECT_FALSE(Has(r.out, "hunter2")) << r.out;
  // Shows that the typed text was stored as the password, not merely hidden.
  EXPECT_EQ(Shell(std::string(ZMCARD_PATH) + " check-password " + m_card + " < " + Input("hunter2\n")).status, 0);
}

// A crypto library without MD5: no digest, so no check passes and nothing
// is written.
TEST_F(SettingsCommands, CryptoFailureIsAFailure) {
  // A password has to be set first, with working MD5: a card without one accepts anything, as the
  // steps of PasswordFromStandardInput show.
  ASSERT_EQ(Shell(std::string(ZMCARD_PATH) + " password " + m_card + " < " + Input("\npw\npw\n")).status, 0);
  const std::string conf = m_dir / "no-md5.cnf";
  // Activates OpenSSL's null provider alone. It offers no algorithms, and naming a provider here
  // stops the default one from loading by itself.
  std::ofstream(conf) << "openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n"
                         "[provider_sect]\nnull = null_sect\n[null_sect]\nactivate = 1\n";
  const std::string log = m_dir / "debug.txt";
  const std::string run = "env OPENSSL_CONF=" + conf + " ZM_DEBUG_LOG=" + log + " " + ZMCARD_PATH + " ";
  const std::vector<uint8_t> before = Settings();
  const CmdResult check = Shell(run + "check-password " + m_card + " < " + Input("pw\n"));
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_TRUE(Has(check.out, "not a camera card, or it cannot be read")) << check.out;
  const CmdResult change = Shell(run + "password " + m_card + " < " + Input("pw\nnew\nnew\n"));
  EXPECT_EQ(change.status, 1) << change.out;
  EXPECT_EQ(Settings(), before);
  std::ifstream in(log);
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Ties the failures above to the digest, and so shows that the configuration took effect.
  EXPECT_TRUE(Has(trace, "Error creating hash")) << trace;
}

TEST_F(SettingsCommands, SmallCardsAndCardsWithoutAccess) {
  const std::string small = Card(CardImageBuilder(2 * kGiB), "small.img");
  EXPECT_TRUE(Has(Shell(std::string(ZMCARD_PATH) + " check-password " + small + " < " + Input("\n")).out,
                  "larger than 2 GiB"));
  EXPECT_TRUE(Has(RunZmcard("settings " + small).out, "larger than 2 GiB"));
  EXPECT_TRUE(Has(RunZmcard("timezone " + small + " 1").out, small + ": not a camera card, or it cannot be read"));

  // Run as an ordinary user, who may not open the card.
  ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);
  // Root passes over file modes, so as root the commands run under user 65534, whom 0600 shuts
  // out. Otherwise the test owns the file, and mode 0 denies even the owner.
  ASSERT_EQ(chmod(m_card.c_str(), IsRoot() ? 0600 : 0), 0);
  const std::string as = IsRoot() ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const CmdResult check = Shell(as + ZMCARD_PATH + " check-password " + m_card + " < " + Input("\n"));
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_TRUE(Has(check.out, "permission denied")) << check.out;
  const CmdResult tz = Shell(as + ZMCARD_PATH + " timezone " + m_card + " 1");
  EXPECT_EQ(tz.status, 1) << tz.out;
  EXPECT_TRUE(Has(tz.out, "Permission denied")) << tz.out;

  // A card image the user may read but not write: said as missing rights,
  // not as a card with its lock switch on.
  if (!IsRoot()) return;
  // Reached as root only: an ordinary user running the test owns the file, and 0644 would let that
  // user write.
  ASSERT_EQ(chmod(m_card.c_str(), 0644), 0);
  const CmdResult write = Shell(as + ZMCARD_PATH + " timezone " + m_card + " 1");
  EXPECT_EQ(write.status, 1) << write.out;
  EXPECT_TRUE(Has(write.out, "Permission denied")) << write.out;
  EXPECT_FALSE(Has(write.out, "write-protected")) << write.out;
  EXPECT_EQ(Shell(as + ZMCARD_PATH + " settings " + m_card).status, 0);
}

TEST_F(SettingsCommands, FirmwareUpload) {
  auto image = [&](const std::string& name, size_t size) {
    std::vector<uint8_t> b(size);
    // The period of 253 does not divide 512, so neighbouring sectors differ: a byte 512 further on
    // is 6 higher, modulo 253. Data written one sector off would therefore show in the comparison.
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i % 253);
    std::memcpy(b.data(), "ZMBOOT", 6);
    // The size test keeps this four-byte write inside the buffer; the 600000-byte image is too
    // short for it.
    if (size > 688632) put_le32(b.data() + 688628, 0);
    const std::string path = m_dir / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(size));
    return std::make_pair(path, b);
  };
  const auto [shortFile, shortBytes] = image("short.bin", 600000);
  const auto [goodFile, goodBytes] = image("good.bin", 700000);
  const ImageSnapshot before(m_card);
  struct Case {
    std::string args;
    int status;
    const char* message;
  };
  // The first three are refused with status 2 for what was asked. The last is a valid request that
  // lacks consent: with /dev/null as input nobody can answer, and the status is 1.
  const Case kRefused[] = {
      {shortFile + " --yes", 2, "not a camera firmware image"},
      {m_dir / "missing.bin --yes", 2, "not a camera firmware image"},
      {goodFile + " --area 130 --yes", 2, "--area takes auto, 120 or 125"},
      {goodFile + " < /dev/null", 1, "add --yes to confirm"},
  };
  for (const Case& c : kRefused) {
    const CmdResult r = RunZmcard("firmware " + m_card + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
    EXPECT_TRUE(Has(r.out, c.message)) << r.out;
  }
  EXPECT_TRUE(before.ChangedSectors(ImageSnapshot(m_card)).empty());

  const CmdResult ok = RunZmcard("firmware " + m_card + " " + goodFile + " --area 120 --yes");
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(ok.out, "Firmware uploaded.\n");
  // One header sector of 512 bytes, then the image itself.
  std::vector<uint8_t> area(512 + 700000);
  std::ifstream in(m_card, std::ios::binary);
  in.seekg(kFirmwareArea120);
  in.read(reinterpret_cast<char*>(area.data()), static_cast<std::streamsize>(area.size()));
  EXPECT_EQ(get_le32(area.data()), FirmwareWordSum(goodBytes.data(), goodBytes.size()));
  // The length is stored rounded up to whole sectors: 700000 bytes need 1368 sectors, and 1368 *
  // 512 = 700416. The sum before it matches the one over the image's own 700000 bytes.
  EXPECT_EQ(get_le32(area.data() + 4), 700416u);
  EXPECT_TRUE(std::equal(goodBytes.begin(), goodBytes.end(), area.begin() + 512));

  // The good firmware file and --yes are both given, so the changed label is what gets this card
  // refused.
  const std::string foreign = Card(CardImageBuilder(3 * kGiB).PcLabel("NO NAME"), "foreign.img");
  const CmdResult r = RunZmcard("firmware " + foreign + " " + goodFile + " --yes");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.out, "not a camera card")) << r.out;
}

TEST_F(SettingsCommands, SpeedTestPrintsBothFigures) {
  // It writes to the card: not without a yes.
  const CmdResult asked = RunZmcard("speedtest " + m_card + " < /dev/null");
  EXPECT_EQ(asked.status, 1);
  EXPECT_TRUE(Has(asked.out, "add --yes")) << asked.out;
  const CmdResult r = RunZmcard("speedtest " + m_card + " --yes", false);
  EXPECT_EQ(r.status, 0);
  // regex_match must cover the whole output, so extra text before or after the two figures fails.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("Read speed :[0-9]+ kB/sec  Write speed :[0-9]+ kB/sec\n"))) << r.out;
  const CmdResult missing = RunZmcard("speedtest " + (m_dir / "missing.img") + " --yes");
  EXPECT_EQ(missing.status, 1);
}
