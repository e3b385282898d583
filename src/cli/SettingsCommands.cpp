/*
 * Carries out the commands that work on a camera card: settings, time zone, password, firmware and
 * speed test. AddSettingsCommands binds each command's help and options to a handler, which checks
 * its input, registers the card with the host, calls CDiskSystem and turns the result code into a
 * message and an exit status. Status 2 means unusable input, found before the card is registered;
 * status 1 means a declined or failed operation. Typed passwords live in Secret objects while
 * NoEcho silences the terminal, and NoEcho shares its saved terminal state with a signal handler
 * through two globals.
 */
#include "SettingsCommands.h"

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CDiskSystem.h"
#include "CardMessages.h"
#include "HostStorage.h"
#include "Json.h"

namespace zm {
namespace {

// ---- texts the toolbox shows ----

std::string DriveMessage(const std::string&) { return "not a camera card, or it cannot be read"; }

// The fixed result 1 lets callers write `return Fail(...)`. A caller that needs another status,
// such as RunPassword on differing passwords, drops it and returns its own.
int Fail(const std::string& card, const std::string& message) {
  std::fprintf(stderr, "zmcard: %s: %s\n", card.c_str(), message.c_str());
  return 1;
}

// The drive message, with the reason when the host refused access; a card
// that refused writing or went away is said so instead.
int FailDrive(const std::string& card, const CDiskSystem& disk) {
  // The first case that applies returns at once and hides the rest, so a write-protected card that
  // has also gone away is reported as write-protected.
  if (disk.WriteProtectedError()) return Fail(card, WriteProtectedMessage());
  if (CardRemoved(card)) return Fail(card, kCardRemovedText);
  // The user's own rights first: the system's word for them.
  if (::access(card.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
    return Fail(card, std::string(std::strerror(errno)) + " (writing needs the right to write the card)");
  // No return here: the general message stands first, and a denial recorded by the disk object
  // adds a second line below it.
  Fail(card, DriveMessage(card));
  if (IsAccessDenied(disk.LastError()))
    std::fprintf(stderr, "zmcard: access to the card's drive was denied (run as root or as a member of its group)\n");
  return 1;
}

// Handlers call this after checking their input and before the first CDiskSystem call that names
// the card. It prints the host's reason itself, so a caller only has to return 1.
bool Register(const std::string& card) {
  std::string why;
  if (Host().RegisterCard(card, &why)) return true;
  std::fprintf(stderr, "zmcard: %s\n", why.c_str());
  return false;
}

// Strict decimal integer in [lo, hi].
bool ParseInt(const std::string& text, int lo, int hi, int* out) {
  // Needed because strtol turns an empty text into 0 and leaves `end` on the terminator, which
  // would pass as a valid 0 where the range allows it, as it does for time zones.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so a value left from an earlier call would
  // reject a good number.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // `end` must have reached the terminator, so "12x" fails at the x. The range test comes before
  // the cast to int, which therefore cannot lose digits, and `out` keeps its old value on failure.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Ignores case, so "pal" and "PAL" are the same option value.
bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// ---- passwords: read from the terminal without echo, or from a pipe ----

// A password text that is wiped when it goes.
class Secret {
 public:
  // Reserving up front keeps a password of up to 1024 characters in one buffer while it is filled
  // character by character. A growing string would move to new memory and leave its old copy
  // behind unwiped.
  Secret() { m_text.reserve(1024); }
  ~Secret() { Wipe(); }
  // Copying is ruled out because each copy would be one more buffer holding the password.
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  void Wipe() {
    // Must run before clear(), which sets the size to 0 and leaves the characters in memory.
    // OPENSSL_cleanse is used since a plain memset of data that is not read again may be optimized
    // away.
    if (!m_text.empty()) OPENSSL_cleanse(m_text.data(), m_text.size());
    m_text.clear();
  }
  std::string& text() { return m_text; }
  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
};

// Global because a signal handler receives only the signal number and has no way to reach the
// NoEcho object. Its content counts only after tcgetattr has succeeded in the NoEcho constructor.
struct termios g_savedTerm;
// True while the terminal is in its silent mode. The handler and the destructor both take it with
// exchange(false), so the saved mode is put back by just one of them.
std::atomic<bool> g_echoOff{false};

// Puts the terminal back, then lets the signal take its default effect, so the parent process sees
// a death by that signal and not an ordinary exit. The raised signal stays pending while this
// handler runs and ends the process when it returns.
void RestoreEchoAndDie(int sig) {
  if (g_echoOff.exchange(false)) ::tcsetattr(0, TCSANOW, &g_savedTerm);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// While alive, what is typed on the terminal is not echoed (the line ends
// still are). Text typed ahead of the first prompt is discarded, as it was
// shown. Nothing happens when standard input is not a terminal.
class NoEcho {
 public:
  NoEcho() : m_tty(::isatty(0) != 0) {
    // Leaves m_handlers and g_echoOff false, so the destructor then has nothing to undo.
    if (!m_tty || ::tcgetattr(0, &g_savedTerm) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = RestoreEchoAndDie;
    // The handlers go in before echo is switched off. In the other order, a Ctrl-C between the two
    // steps would kill the program and leave the user's shell without echo.
    sigaction(SIGINT, &sa, &m_oldInt);
    sigaction(SIGTERM, &sa, &m_oldTerm);
    sigaction(SIGHUP, &sa, &m_oldHup);
    // Kept apart from g_echoOff: if the tcsetattr below fails, echo was never off, yet the old
    // handlers must still be put back.
    m_handlers = true;
    struct termios quiet = g_savedTerm;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    g_echoOff = ::tcsetattr(0, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() {
    // Echo comes back before the old handlers do, so a signal arriving between these two steps
    // finds the terminal already restored.
    if (g_echoOff.exchange(false)) ::tcsetattr(0, TCSANOW, &g_savedTerm);
    if (m_handlers) {
      sigaction(SIGINT, &m_oldInt, nullptr);
      sigaction(SIGTERM, &m_oldTerm, nullptr);
      sigaction(SIGHUP, &m_oldHup, nullptr);
    }
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;
  bool tty() const { return m_tty; }

 private:
  // Remembered from construction so that ReadSecretLine prompts only when somebody is typing;
  // piped input gets no prompt.
  bool m_tty;
  bool m_handlers = false;
  struct sigaction m_oldInt {}, m_oldTerm {}, m_oldHup {};
};

// Reads one line (without its line end) into `out`, after a prompt on stderr
// when on a terminal. False at the end of input before any character.
bool ReadSecretLine(const NoEcho& terminal, const char* prompt, Secret* out) {
  // Clears what an earlier read left, since the loop below appends.
  out->Wipe();
  if (terminal.tty()) {
    std::fprintf(stderr, "%s ", prompt);
    std::fflush(stderr);
  }
  // Tells an empty line from the end of input. A bare newline returns true with an empty text,
  // which stands for "no password"; input that ends at once returns false. A last line without a
  // newline still counts.
  bool any = false;
  int c;
  while ((c = std::fgetc(stdin)) != EOF) {
    any = true;
    if (c == '\n') break;
    out->text().push_back(static_cast<char>(c));
  }
  // Accepts lines with CR LF ends: "abc\r\n" yields "abc". Only one trailing CR is dropped.
  if (!out->text().empty() && out->text().back() == '\r') out->text().pop_back();
  return any;
}

// ---- settings sector ----

struct DeviceSettings {
  // Has to start false, because Decode only ORs into it.
  bool passwordSet = false;
  const char* tvOut = "NTSC";
  const char* resolution = "VGA";
  int frameRate = 15;
  const char* microphone = "On";
  int gsensor[3] = {0, 0, 0};
  // This flag and timeZoneValid are independent, so a card may hold a time zone and no device
  // settings. Decode fills the values either way; look at the flag before trusting them.
  bool deviceSettingsValid = false;
  int timeZone = 0;
  bool timeZoneValid = false;
};

// Reads bytes 0 to 48, so `b` must hold at least 49; callers pass a whole 512-byte sector. It
// cannot fail: unwritten settings show up only as false in the two valid flags.
DeviceSettings Decode(const uint8_t* b) {
  DeviceSettings s;
  // Any nonzero byte among the first 32 counts as a password being set; the bytes themselves are
  // not kept.
  for (int i = 0; i < 32; ++i) s.passwordSet |= b[i] != 0;
  s.tvOut = b[39] ? "PAL" : "NTSC";
  s.resolution = b[42] ? "720P" : "VGA";
  s.frameRate = b[43] ? 30 : 15;
  s.microphone = b[44] ? "Off" : "On";
  for (int i = 0; i < 3; ++i) s.gsensor[i] = b[45 + i];
  s.deviceSettingsValid = b[48] == 'U';
  // The cast to a signed byte is what makes western offsets work: 0xFB reads as -5, where the
  // plain byte would give 251.
  s.timeZone = static_cast<int8_t>(b[41]);
  s.timeZoneValid = b[40] == 'U';
  return s;
}

// The sign is always shown: 8 gives "GMT +8", -5 gives "GMT -5" and 0 gives "GMT +0". Sixteen
// bytes hold even the longest int: 4 for the prefix, 11 for the number and 1 for the terminator.
std::string GmtText(int hours) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "GMT %+d", hours);
  return buf;
}

// The two forms differ for unwritten settings. JSON always carries every value and leaves it to
// the reader to check the valid flags, while the text form replaces such values with a remark.
void PrintSettings(const DeviceSettings& s, bool json) {
  if (json) {
    JsonWriter j;
    j.BeginObject();
    j.Key("passwordSet").Bool(s.passwordSet);
    j.Key("tvOut").String(s.tvOut);
    j.Key("resolution").String(s.resolution);
    j.Key("frameRate").Int(s.frameRate);
    j.Key("microphone").String(s.microphone);
    j.Key("gsensor").BeginArray().Int(s.gsensor[0]).Int(s.gsensor[1]).Int(s.gsensor[2]).EndArray();
    j.Key("deviceSettingsValid").Bool(s.deviceSettingsValid);
    j.Key("timeZone").Int(s.timeZone);
    j.Key("timeZoneValid").Bool(s.timeZoneValid);
    j.EndObject();
    PrintJsonDocument(j);
    return;
  }
  std::printf("Password:          %s\n", s.passwordSet ? "set" : "none");
  if (s.deviceSettingsValid) {
    std::printf("TV out:            %s\n", s.tvOut);
    std::printf("Resolution:        %s\n", s.resolution);
    std::printf("Frame rate:        %d\n", s.frameRate);
    std::printf("Microphone:        %s\n", s.microphone);
    std::printf("G-sensor X,Y,Z:    %d,%d,%d\n", s.gsensor[0], s.gsensor[1], s.gsensor[2]);
  } else {
    std::printf("Device settings:   not written (the camera uses its own)\n");
  }
  std::printf("Time zone:         %s\n", s.timeZoneValid ? GmtText(s.timeZone).c_str() : "not written");
}

// Explains the two ReadSettings codes that have a cause of their own and passes the others to
// FailDrive. `disk` must be the object whose call failed, since FailDrive asks it for its error
// state.
int ReadFailure(const std::string& card, int rc, const CDiskSystem& disk) {
  if (rc == -8) return Fail(card, "the card is too small for the camera (it takes cards larger than 2 GiB)");
  if (rc == -13) return Fail(card, "permission denied (run as root or as a member of the device's group, e.g. disk)");
  return FailDrive(card, disk);
}

// Without setting options this only reads and prints. With all five it writes first, and then
// either confirms in one line or, under --json, reads the sector back and prints what the card now
// holds.
int RunSettings(const ParsedArgs& args) {
  const std::string card = args.positionals[0];
  static const char* kWriteOptions[] = {"--resolution", "--frame-rate", "--tv-out", "--microphone", "--gsensor"};
  int given = 0;
  for (const char* o : kWriteOptions) given += args.Has(o) ? 1 : 0;
  // WriteSettings takes the whole set in one call, so a partial set such as --tv-out alone is
  // refused instead of having the missing values filled in.
  if (given != 0 && given != 5) {
    std::fprintf(stderr,
                 "zmcard: settings are written all at once: give --resolution, --frame-rate, --tv-out, "
                 "--microphone and --gsensor together\n");
    return 2;
  }
  CDiskSystem disk;
  if (given == 5) {
    // The values are checked before the card is touched.
    const std::string res = args.Get("--resolution"), fps = args.Get("--frame-rate"), tv = args.Get("--tv-out"),
                      mic = args.Get("--microphone"), g = args.Get("--gsensor");
    // These are the codes WriteSettings takes, with -1 for a bad value. They are not the sector's
    // bytes: 720P is 0 here, while Decode reads a nonzero byte 42 as 720P, and 30 frames per
    // second is reversed in the same way.
    int resolution = SameText(res, "720P") ? 0 : SameText(res, "VGA") ? 1 : -1;
    int frameRate = fps == "30" ? 0 : fps == "15" ? 1 : -1;
    int tvOut = SameText(tv, "NTSC") ? 0 : SameText(tv, "PAL") ? 1 : -1;
    int microphone = SameText(mic, "On") ? 0 : SameText(mic, "Off") ? 1 : -1;
    int xyz[3] = {0, 0, 0};
    bool gOk = true;
    size_t from = 0;
    for (int i = 0; i < 3 && gOk; ++i) {
      const size_t comma = g.find(',', from);
      // The first two numbers must be followed by a comma and the third must not. "5,10" fails at
      // the second number and "5,10,20,7" at the third.
      if ((i < 2) != (comma != std::string::npos)) gOk = false;
      else gOk = ParseInt(g.substr(from, i < 2 ? comma - from : std::string::npos), 1, 20, &xyz[i]);
      // For "5,10,20" the starts are 0, 2 and 5. After the last number `comma` is npos and this
      // wraps to 0, which does not matter because the loop ends there.
      from = comma + 1;
    }
    std::string bad;
    // Only the first bad option is reported, in this order.
    if (resolution < 0) bad = "--resolution takes 720P or VGA";
    else if (frameRate < 0) bad = "--frame-rate takes 30 or 15";
    else if (tvOut < 0) bad = "--tv-out takes NTSC or PAL";
    else if (microphone < 0) bad = "--microphone takes On or Off";
    else if (!gOk) bad = "--gsensor takes X,Y,Z, each from 1 to 20";
    if (!bad.empty()) {
      std::fprintf(stderr, "zmcard: %s\n", bad.c_str());
      return 2;
    }
    if (!Register(card)) return 1;
    if (disk.WriteSettings(card, resolution, frameRate, tvOut, microphone, xyz[0], xyz[1], xyz[2]) != 0)
      return FailDrive(card, disk);
    if (!args.Has("--json")) {
      std::printf("Device settings written.\n");
      return 0;
    }
  } else if (!Register(card)) {
    return 1;
  }
  uint8_t sector[512];
  // Reached both for a plain read and after a write with --json; either way the card is registered
  // by now.
  if (int rc = disk.ReadSettings(card, sector); rc != 0) return ReadFailure(card, rc, disk);
  PrintSettings(Decode(sector), args.Has("--json"));
  // The sector's first 32 bytes are the password area that Decode tests, so the stack copy is
  // wiped once it has been printed.
  OPENSSL_cleanse(sector, sizeof sector);
  return 0;
}

// Reads when there is neither HOURS nor --set-local, and writes otherwise. If both are given,
// HOURS wins.
int RunTimeZone(const ParsedArgs& args) {
  const std::string card = args.positionals[0];
  if (args.positionals.size() == 1 && !args.Has("--set-local")) {
    // Without a value: what the card holds.
    if (!Register(card)) return 1;
    CDiskSystem disk;
    uint8_t sector[512];
    if (int rc = disk.ReadSettings(card, sector); rc != 0) return ReadFailure(card, rc, disk);
    const DeviceSettings d = Decode(sector);
    OPENSSL_cleanse(sector, sizeof sector);
    std::printf("Time zone: %s\n", d.timeZoneValid ? GmtText(d.timeZone).c_str() : "not written");
    return 0;
  }
  // The PC's offset is the starting value; ParseInt overwrites it only when HOURS is present and
  // valid.
  int hours = GetTimeZoneHours();
  if (args.positionals.size() > 1 && !ParseInt(args.positionals[1], -12, 12, &hours)) {
    std::fprintf(stderr, "zmcard: HOURS must be a whole number from -12 to 12, not '%s'\n",
                 args.positionals[1].c_str());
    return 2;
  }
  // Can only catch the PC's own offset, as ParseInt has already limited a typed value. A PC at +13
  // is refused here, and the user has to name a value.
  if (hours < -12 || hours > 12) {
    std::fprintf(stderr, "zmcard: this PC's offset from UTC (%d h) is outside -12..12; give HOURS\n", hours);
    return 2;
  }
  if (!Register(card)) return 1;
  CDiskSystem disk;
  // Only a negative result is a failure here, unlike WriteSettings and ReadSettings, where any
  // nonzero result is.
  if (disk.SetTimeZone(card, hours) < 0) return FailDrive(card, disk);
  std::printf("Time zone written: %s\n", GmtText(hours).c_str());
  return 0;
}

int RunPassword(const ParsedArgs& args) {
  const std::string card = args.positionals[0];
  Secret oldPw, newPw, confirm;
  bool read = false;
  {
    // The inner block ends NoEcho's life right after the last line is read, so echo is back before
    // any message is printed or the card is accessed.
    NoEcho terminal;
    // The && chain stops at the first line that cannot be read, so no further prompts appear once
    // the input has ended.
    read = ReadSecretLine(terminal, "Old Password:", &oldPw) && ReadSecretLine(terminal, "New Password:", &newPw) &&
           ReadSecretLine(terminal, "Confirm New Password:", &confirm);
  }
  if (!read) {
    std::fprintf(stderr, "zmcard: three lines expected: the old password (empty when none), the new one and "
                         "the new one again\n");
    return 2;
  }
  if (newPw.text() != confirm.text()) {
    confirm.Wipe();
    Fail(card, "the new password and its confirmation differ");
    return 2;
  }
  // Not needed after the comparison, so it is wiped before the card work starts. On early returns
  // the Secret destructors do the wiping.
  confirm.Wipe();
  if (!Register(card)) return 1;
  CDiskSystem disk;
  const int rc = disk.ChangePassword(card, oldPw.text(), newPw.text());
  // Both are wiped as soon as the card call returns, whatever its result, instead of lingering
  // until the function ends.
  oldPw.Wipe();
  newPw.Wipe();
  switch (rc) {
    case 0: std::printf("Password changed.\n"); return 0;
    case -2: return Fail(card, "the card has a password: give the old one");
    case -3: return Fail(card, "the old password is wrong");
    default: return FailDrive(card, disk);
  }
}

// Follows the same steps as RunPassword with a single line. An empty line is valid input and asks
// whether the card accepts having no password.
int RunCheckPassword(const ParsedArgs& args) {
  const std::string card = args.positionals[0];
  Secret pw;
  bool read = false;
  {
    NoEcho terminal;
    read = ReadSecretLine(terminal, "Password:", &pw);
  }
  if (!read) {
    std::fprintf(stderr, "zmcard: the password is read from one line of standard input (an empty line for none)\n");
    return 2;
  }
  if (!Register(card)) return 1;
  CDiskSystem disk;
  const int rc = disk.CheckPassword(card, pw.text());
  pw.Wipe();
  switch (rc) {
    case 0: std::printf("The card accepts the password\n"); return 0;
    case -4: return Fail(card, "wrong password");
    case -8: return Fail(card, "the card is too small for the camera (it takes cards larger than 2 GiB)");
    case -13: return Fail(card, "permission denied (run as root or as a member of the device's group, e.g. disk)");
    default: return FailDrive(card, disk);
  }
}

// The order matters: the image is fully checked and loaded first, then the user is asked, and only
// then is the card registered. A bad file thus never leads to a question or to card access.
int RunFirmware(const ParsedArgs& args) {
  const std::string card = args.positionals[0], file = args.positionals[1];
  const std::string areaText = args.Get("--area", "auto");
  int target = 0;
  // In ASCII 'x' is 120 and '}' is 125, so the target equals the number typed after --area. It
  // stays 0 for auto.
  if (areaText == "120") target = 'x';
  else if (areaText == "125") target = '}';
  else if (areaText != "auto") {
    std::fprintf(stderr, "zmcard: --area takes auto, 120 or 125\n");
    return 2;
  }
  // The file is checked before the card is touched.
  const auto bodySum = FirmwareChecksum(file, true);
  // Computed only if the first checksum succeeded. The image is loaded only when both exist, so a
  // non-empty image also guarantees that *fileSum and *bodySum below hold values.
  const auto fileSum = bodySum ? FirmwareChecksum(file, false) : std::nullopt;
  std::vector<uint8_t> image;
  if (fileSum) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    // The stream was opened at its end, so tellg gives the file size; seekg(0) must follow before
    // reading.
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size >= kFirmwareMinBytes && size <= kFirmwareMaxBytes) {
      // Rounds up to whole 512-byte blocks and fills the rest with zeros: 1000 bytes would become
      // 1024, the last 24 of them zero. Only `size` bytes are read from the file.
      image.assign(static_cast<size_t>((size + 511) / 512 * 512), 0);
      in.seekg(0);
      // A short read empties the image, so it ends in the same refusal as a file of the wrong
      // size.
      if (!in.read(reinterpret_cast<char*>(image.data()), size)) image.clear();
    }
  }
  if (image.empty()) {
    std::fprintf(stderr, "zmcard: %s: not a camera firmware image\n", file.c_str());
    return 2;
  }
  if (!Confirmed(args, "Are you sure you want to upload the firmware to the SD card " + card + "?")) {
    std::fprintf(stderr, "zmcard: nothing done\n");
    return 1;
  }
  if (!Register(card)) return 1;
  CDiskSystem disk;
  const int rc =
      disk.UploadFirmware(card, image.data(), static_cast<uint32_t>(image.size()), *fileSum, *bodySum, target);
  switch (rc) {
    case 0: std::printf("Firmware uploaded.\n"); return 0;
    // Named after the file and not the card, because the image is what was refused.
    case -5: return Fail(file, "not a camera firmware image");
    case -6: return Fail(card, "out of memory");
    case -7: return Fail(card, "not a camera card (format it for the camera first)");
    default: return FailDrive(card, disk);
  }
}

struct Bar {
  bool on = false;
  // -1 means nothing drawn yet. It lets 0 percent be drawn and tells RunSpeedTest whether a line
  // is open.
  int last = -1;
};

// Callback for SpeedTest; `arg` must point to a Bar. It redraws only when the percentage changes,
// starting with a carriage return so that the bar stays on one line.
void ShowProgress(void* arg, int percent) {
  auto* bar = static_cast<Bar*>(arg);
  if (!bar->on || percent == bar->last) return;
  bar->last = percent;
  // One mark for every 5 percent: 45 gives 9 marks, padded with blanks to the width of 20, and 100
  // fills the bar.
  const int filled = percent / 5;
  std::fprintf(stderr, "\rspeed test: [%-20.*s] %3d%%", filled, "====================", percent);
  std::fflush(stderr);
}

int RunSpeedTest(const ParsedArgs& args) {
  const std::string card = args.positionals[0];
  if (!Confirmed(args, "Measure " + card +
                           " by reading and writing back 125 MiB of its PC partition? The data is written back "
                           "unchanged.")) {
    std::fprintf(stderr, "zmcard: nothing done\n");
    return 1;
  }
  if (!Register(card)) return 1;
  Bar bar;
  // The bar goes to stderr, so that is the stream tested; redirected output and --json get none.
  bar.on = ::isatty(2) && !args.Has("--json");
  CDiskSystem disk;
  SpeedFigures f;
  const int rc = disk.SpeedTest(card, ShowProgress, &bar, &f);
  // Ends the open progress line before any result or error is printed. With the bar off, `last` is
  // still -1 and no empty line appears.
  if (bar.last >= 0) std::fprintf(stderr, "\n");
  if (rc != 0) return FailDrive(card, disk);
  if (args.Has("--json")) {
    JsonWriter j;
    j.BeginObject();
    j.Key("readKBs").Int(f.readKBs).Key("writeKBs").Int(f.writeKBs);
    j.Key("readMicroseconds").Int(f.readMicros).Key("writeMicroseconds").Int(f.writeMicros);
    j.EndObject();
    PrintJsonDocument(j);
  } else {
    std::printf("Read speed :%d kB/sec  Write speed :%d kB/sec\n", f.readKBs, f.writeKBs);
  }
  return 0;
}

}  // namespace

// Handlers index positionals without checking how many there are, so the names listed here must
// cover what each one reads: RunFirmware, for instance, uses both CARD and FILE.bin. Option names
// must match the strings the handlers look up.
void AddSettingsCommands(std::vector<CommandSpec>* commands) {
  const OptionSpec json{"--json", "", "print machine-readable JSON"};
  const OptionSpec yes{"--yes", "", "do not ask"};
  commands->push_back(
      {"settings",
       "CARD [--json] [--resolution 720P|VGA --frame-rate 30|15 --tv-out NTSC|PAL --microphone On|Off "
       "--gsensor X,Y,Z]",
       "Shows the device settings, time zone and whether a password is set, from CARD's settings sector. With "
       "all five setting options, writes them to the card for the camera.",
       {"CARD"},
       {json,
        {"--resolution", "720P|VGA", "video resolution"},
        {"--frame-rate", "30|15", "frames per second"},
        {"--tv-out", "NTSC|PAL", "TV output standard"},
        {"--microphone", "On|Off", "sound recording"},
        {"--gsensor", "X,Y,Z", "G-sensor sensitivity of each axis, 1 to 20"}},
       RunSettings});
  commands->push_back({"timezone", "CARD [HOURS | --set-local]",
                       "Shows the time zone CARD holds for the camera's clock; with HOURS (offset from UTC in "
                       "whole hours, -12 to 12) or --set-local (this PC's offset), writes it.",
                       {"CARD"},
                       {{"--set-local", "", "write this PC's offset from UTC"}},
                       RunTimeZone,
                       1});
  commands->push_back({"password", "CARD",
                       "Changes the card password. Asks for the old password (empty when none), the new one and "
                       "the new one again on the terminal without echo; reads them as three lines when standard "
                       "input is not a terminal. Never give passwords on the command line.",
                       {"CARD"},
                       {},
                       RunPassword});
  commands->push_back({"check-password", "CARD",
                       "Checks a password against the card, read as one line from the terminal (without echo) or "
                       "from standard input. Exit status 0 when the card accepts it.",
                       {"CARD"},
                       {},
                       RunCheckPassword});
  commands->push_back({"firmware", "CARD FILE.bin [--area auto|120|125] [--yes]",
                       "Uploads a camera firmware image into the firmware area at 120 MiB or 125 MiB of CARD "
                       "(auto: the image chooses). Asks for confirmation on a terminal unless --yes.",
                       {"CARD", "FILE.bin"},
                       {{"--area", "auto|120|125", "firmware area (default auto)"}, yes},
                       RunFirmware});
  commands->push_back({"speedtest", "CARD [--yes] [--json]",
                       "Measures the card's sequential read and write speed: reads 640 KiB, then reads and writes "
                       "back 125 MiB of the PC partition unchanged. Asks for confirmation on a terminal unless "
                       "--yes.",
                       {"CARD"},
                       {yes, json},
                       RunSpeedTest});
}

}  // namespace zm
