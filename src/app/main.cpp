// zmplay: the player window.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "DisplayView.h"
#include "HostStorage.h"
#include "MainWindow.h"
#include "MapWindow.h"
#include "SkinPictures.h"
#include "Splash.h"
#include "UiText.h"
#include "ProcessMemory.h"

namespace {

// The number ranges in this text are enforced separately, by the bounds main() passes to value(),
// so a changed limit has to be changed in both places.
const char kUsage[] =
    "usage: zmplay [--card PATH | FILE.avi | FOLDER]\n"
    "\n"
    "Plays the recordings of a dash camera's card, of one recording file or of a\n"
    "folder of recordings. With no source given it opens the first camera card\n"
    "found among the removable disks, loop devices and registered card images.\n"
    "\n"
    "  --card PATH   the card's device node or card image, opened first\n"
    "  --help        this text\n"
    "  --version     the program's version\n"
    "\n"
    "For tests and benchmarks:\n"
    "  --speed N         speed index 0..8 of the first playback (4 is normal)\n"
    "  --view-size N     view size mode 0..5 at start\n"
    "  --quit-after-ms N close the window after N ms of play\n"
    "  --stats           on exit print one JSON line of start-up and play figures\n"
    "  --no-auto-open    do not look for a camera card at start\n";

// Returning the exit code lets main() write "return Bad(...)": 2 stands for a usage error, while a
// window that does not start cleanly gives 1.
int Bad(const std::string& why) {
  std::fprintf(stderr, "zmplay: %s (see zmplay --help)\n", why.c_str());
  return 2;
}

// The whole text has to be a number within lo..hi: "4" passes, "4x" and "" do not. *out is written
// only on success.
bool ParseInt(const char* text, long lo, long hi, long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtol reports overflow through errno but does not clear it on success, so an older error
  // would otherwise reject a good number.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// How long this process had run when main() began, in ms (clock ticks of
// /proc/self/stat against the system's uptime), 0 when unknown.
double AgeAtMainMs() {
  FILE* f = std::fopen("/proc/self/stat", "r");
  if (!f) return 0;
  char buf[1024] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // The program name in field 2 may itself hold spaces or parentheses, so counting starts behind
  // the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  // Field 22 (starttime) counted from field 3, which follows ") ".
  int field = 2;
  unsigned long long start = 0;
  // The space right after ')' raises the count to 3, so the 20th space is the one in front of
  // field 22.
  for (const char* q = p + 1; *q; ++q) {
    if (*q == ' ') {
      ++field;
      if (field == 22) {
        start = std::strtoull(q + 1, nullptr, 10);
        break;
      }
    }
  }
  FILE* u = std::fopen("/proc/uptime", "r");
  double uptime = 0;
  if (u) {
    if (std::fscanf(u, "%lf", &uptime) != 1) uptime = 0;
    std::fclose(u);
  }
  const long hz = sysconf(_SC_CLK_TCK);
  if (!start || uptime <= 0 || hz <= 0) return 0;
  // Example: an uptime of 500.25 s and a start at tick 50000 with 100 ticks a second give 500250 -
  // 500000 = 250 ms.
  const double age = uptime * 1000.0 - static_cast<double>(start) * 1000.0 / hz;
  return age > 0 ? age : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The timer starts right after this reading because the two are added later; work placed between
  // them would be missing from the launch figure.
  const double ageAtMain = AgeAtMainMs();
  QElapsedTimer sinceMain;
  sinceMain.start();

  zm::MainWindow::Options options;
  // Negative means no automatic close; 0 is a valid request to close as soon as the timer can
  // fire.
  long quitAfterMs = -1;
  bool stats = false;
  std::string source;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances i past the option's value, so the loop does not take it for a source. A missing
    // value fails just like a malformed one.
    auto value = [&](long lo, long hi, long* out) {
      return i + 1 < argc && ParseInt(argv[++i], lo, hi, out);
    };
    long v = 0;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("zmplay %s\n", ZMPLAY_VERSION);
      return 0;
    } else if (a == "--card") {
      // An empty path is refused here because an empty options.card later means that no card was
      // given.
      if (i + 1 >= argc || !*argv[i + 1]) return Bad("--card needs the card's device node or image");
      options.card = QString::fromLocal8Bit(argv[++i]);
    } else if (a == "--speed") {
      if (!value(0, 8, &v)) return Bad("--speed takes a whole number 0..8");
      options.speed = static_cast<int>(v);
    } else if (a == "--view-size") {
      if (!value(0, 5, &v)) return Bad("--view-size takes a whole number 0..5");
      options.viewSize = static_cast<int>(v);
    } else if (a == "--quit-after-ms") {
      // The limit of 24 hours is 86,400,000 ms, which still fits the int that the quit timer
      // takes.
      if (!value(0, 24L * 3600 * 1000, &v)) return Bad("--quit-after-ms takes a whole number of milliseconds");
      quitAfterMs = v;
    } else if (a == "--stats") {
      stats = true;
    } else if (a == "--no-auto-open") {
      options.autoOpen = false;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is not an option and counts as a source path.
      return Bad("unknown option " + a);
    } else if (!source.empty()) {
      return Bad("one source only: " + source + " and " + a);
    } else {
      source = a;
    }
  }
  if (!source.empty()) {
    // Checked after the loop, so the conflict is found whichever of the two came first.
    if (!options.card.isEmpty()) return Bad("--card and " + source + ": one source only");
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return Bad(source + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
      options.folder = QString::fromLocal8Bit(source.c_str());
    else
      options.file = QString::fromLocal8Bit(source.c_str());
  }

  zm::PrepareMapEngine();
  // Created after the arguments are checked, so --help, --version and usage errors finish without
  // a display. The pixmap and widgets below need it to exist.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zmplay"));
  QApplication::setApplicationVersion(QStringLiteral(ZMPLAY_VERSION));
  zm::InstallTranslations(app);
  const QPixmap icon = zm::BuiltInPicture(QStringLiteral("AppIcon"), QSize(32, 32));
  if (!icon.isNull()) QApplication::setWindowIcon(QIcon(icon));
  // Card images named in ZM_CARD_IMAGES join the drive table.
  zm::RegisterCardsFromEnvironment();

  // Declared before the window and therefore destroyed after it, so the window's signals never
  // meet a dead splash.
  zm::Splash splash;
  splash.Show();
  zm::MainWindow window(options);
  if (!window.StartedCleanly()) return 1;
  window.show();
  // The banner stays until the window has something to show: the first
  // picture, or the start-up opening's end without a source.
  QObject::connect(&window, &zm::MainWindow::firstPicture, &splash, [&splash] { splash.Hide(); });
  QObject::connect(window.Controller(), &zm::PlayerController::stateChanged, &splash,
                   [&splash](zm::SourceState state) {
                     if (state == zm::SourceState::None) splash.Hide();
                   });

  // Stays invalid until the first picture; without one the statistics show 0 seconds and a launch
  // time of -1.
  QElapsedTimer playing;
  double firstPictureMs = -1;
  // Each call starts its own countdown and none is cancelled, so the earliest to expire closes the
  // window.
  auto armQuit = [&] {
    if (quitAfterMs >= 0) QTimer::singleShot(static_cast<int>(quitAfterMs), &window, [&window] { window.close(); });
  };
  QObject::connect(&window, &zm::MainWindow::firstPicture, &window, [&] {
    firstPictureMs = ageAtMain + sinceMain.nsecsElapsed() / 1e6;
    playing.start();
    armQuit();
  });
  // Runs from the event loop, hence after the openFailed connection below is made.
  QTimer::singleShot(0, &window, [&] {
    window.OpenStartSource();
    // Nothing to open, or nothing opened: the quit timer runs from now.
    if (!window.Opening()) {
      splash.Hide();
      armQuit();
    }
  });
  QObject::connect(window.Controller(), &zm::PlayerController::openFailed, &window, [&] { armQuit(); });

  const int rc = app.exec();
  // Read before Shutdown() so that closing down does not count as play time.
  const double seconds = playing.isValid() ? playing.nsecsElapsed() / 1e9 : 0;
  window.Shutdown();
  if (stats) {
    std::printf(
        "{\"launchToFirstPictureMs\":%.1f,\"presented\":%llu,\"painted\":%llu,\"seconds\":%.3f,"
        "\"peakRssMiB\":%.1f}\n",
        firstPictureMs, static_cast<unsigned long long>(window.View()->Presented()),
        static_cast<unsigned long long>(window.View()->Painted()), seconds, zm::PeakRssMiB());
    std::fflush(stdout);
  }
  return rc;
}
