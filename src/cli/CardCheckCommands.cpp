/*
 * Runs the cardcheck and recover commands and turns their reports into text or JSON plus an exit
 * status. AddCardCheckCommands registers both; the handlers read the parsed arguments, leave the
 * card work to CheckCardCapacity, RestoreCardCheck or RecoverDeletedRecordings, and print the
 * outcome. Progress goes to standard error, so the results on standard output can be piped. While
 * cardcheck works, signals only set g_interrupted, which the capacity check gets as its cancel
 * flag. The status is 0 for success, 1 for failure, 2 for a missing --out and 130 for an
 * interrupted check that did not succeed.
 */
#include "CardCheckCommands.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "CardCheck.h"
#include "CardMessages.h"
#include "HostStorage.h"
#include "Json.h"
#include "RecoverJob.h"

namespace zm {
namespace {

std::atomic<bool> g_interrupted{false};

// A signal handler may do very little: storing to a lock-free atomic is allowed, printing is not.
void OnInterrupt(int) { g_interrupted.store(true); }

// While alive, Ctrl-C and a hang-up only ask the check to stop, so the
// originals are still written back before the tool exits.
class InterruptGuard {
 public:
  InterruptGuard() {
    // Cleared first, so an interrupt from an earlier run does not cancel this one at once. The
    // flags below stay zero, without SA_RESTART, so a blocking system call can return EINTR when a
    // signal arrives.
    g_interrupted = false;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &m_oldInt);
    sigaction(SIGTERM, &sa, &m_oldTerm);
    sigaction(SIGHUP, &sa, &m_oldHup);
  }
  ~InterruptGuard() {
    sigaction(SIGINT, &m_oldInt, nullptr);
    sigaction(SIGTERM, &m_oldTerm, nullptr);
    sigaction(SIGHUP, &m_oldHup, nullptr);
  }

 private:
  struct sigaction m_oldInt {}, m_oldTerm {}, m_oldHup {};
};

std::string GiBText(double bytes) {
  char buf[32];
  // Binary units: a card of 32000000000 bytes shows as 29.8 GiB.
  std::snprintf(buf, sizeof buf, "%.1f GiB", bytes / (1024.0 * 1024 * 1024));
  return buf;
}

const char* ResultName(CardCheckReport::Result r) {
  // There is no default label, so a compiler can warn about a result without a name. The names go
  // into the JSON, so scripts may depend on them.
  switch (r) {
    case CardCheckReport::Result::Genuine: return "genuine";
    case CardCheckReport::Result::Fake: return "fake";
    case CardCheckReport::Result::Cancelled: return "cancelled";
    case CardCheckReport::Result::Refused: return "refused";
    case CardCheckReport::Result::Failed: return "failed";
    case CardCheckReport::Result::Restored: return "restored";
  }
  return "failed";
}

// Redraws one line of standard error with a carriage return and remembers the phase between calls.
// It is handed over with std::ref, because a copy inside the callback would leave End with an
// empty phase and no final line break.
struct Progress {
  bool show = false;
  std::string lastPhase;
  void operator()(const char* phase, int done, int total) {
    if (!show) return;
    // A new phase starts on a new line, leaving the last count of the previous one visible.
    if (lastPhase != phase && !lastPhase.empty()) std::fprintf(stderr, "\n");
    lastPhase = phase;
    std::fprintf(stderr, "\r%-10s %d/%d sectors", phase, done, total);
    std::fflush(stderr);
  }
  void End() {
    if (show && !lastPhase.empty()) std::fprintf(stderr, "\n");
  }
};

std::string Verdict(const CardCheckReport& r) {
  if (r.result == CardCheckReport::Result::Genuine) return "genuine";
  // Addresses count from 0, so the first lost address equals the number of bytes before it:
  // 8589934592 gives 8.0 GiB.
  if (r.result == CardCheckReport::Result::Fake)
    return "fake: real size about " + GiBText(static_cast<double>(r.firstLost));
  return "";
}

// A fake card still returns 0 when its sectors are back, since the status tells whether the run
// succeeded; the verdict has to be read from the output.
int Report(const ParsedArgs& args, const std::string& card, const CardCheckReport& r) {
  // Success only when every sector the check touched holds its original
  // again: a sector left alone by a restore is not the original.
  const bool ok = (r.result == CardCheckReport::Result::Genuine || r.result == CardCheckReport::Result::Fake ||
                   r.result == CardCheckReport::Result::Restored) &&
                  r.unrestored.empty() && r.leftAlone.empty();
  if (args.Has("--json")) {
    JsonWriter j;
    j.BeginObject().Key("result").String(ResultName(r.result)).Key("card").String(card);
    j.Key("reportedBytes").Int(r.reportedBytes);
    if (r.result == CardCheckReport::Result::Genuine || r.result == CardCheckReport::Result::Fake) {
      j.Key("verdict").String(Verdict(r)).Key("sampled").Int(r.sampled).Key("lost").Int(r.lost);
      j.Key("largestGoodAddress").Int(r.largestGood).Key("firstLostAddress").Int(r.firstLost);
    }
    j.Key("restored").Bool(r.restored);
    // The two address lists appear only when they hold something, so a script must take a missing
    // key as none.
    if (!r.unrestored.empty()) {
      j.Key("unrestored").BeginArray();
      for (int64_t a : r.unrestored) j.Int(a);
      j.EndArray();
    }
    if (!r.leftAlone.empty()) {
      j.Key("leftAlone").BeginArray();
      for (int64_t a : r.leftAlone) j.Int(a);
      j.EndArray();
    }
    if (!r.saveFile.empty()) j.Key("savedSectors").String(r.saveFile);
    if (!r.message.empty()) j.Key("message").String(r.message);
    j.EndObject();
    PrintJsonDocument(j);
    return ok ? 0 : 1;
  }
  if (r.result == CardCheckReport::Result::Genuine || r.result == CardCheckReport::Result::Fake) {
    std::printf("Card %s reports %s (%lld bytes); %d sectors probed, %d lost their data.\n", card.c_str(),
                GiBText(static_cast<double>(r.reportedBytes)).c_str(), static_cast<long long>(r.reportedBytes),
                r.sampled, r.lost);
    // A negative value is no address, so the line is left out.
    if (r.largestGood >= 0)
      std::printf("Largest address keeping its data: %lld (%s)\n", static_cast<long long>(r.largestGood),
                  GiBText(static_cast<double>(r.largestGood)).c_str());
    std::printf("%s\n", Verdict(r).c_str());
    std::printf("Every probed sector was put back as it was.\n");
  } else if (r.result == CardCheckReport::Result::Restored) {
    // Sectors left alone are in the sampled count but were not written: 64 with 3 left alone
    // prints 61. The cast keeps the subtraction signed, as %d expects an int.
    std::printf("%d saved sectors written back to %s and verified.\n",
                r.sampled - static_cast<int>(r.leftAlone.size()), card.c_str());
    if (!r.leftAlone.empty())
      std::fprintf(stderr,
                   "zmcard: %zu sectors held other data than the check left there and were not written back, so "
                   "they do not hold their originals; the saved file %s is kept.\n",
                   r.leftAlone.size(), r.saveFile.c_str());
  } else {
    // The write-protection text is used only when no sector is left to put back and no saved file
    // is named; otherwise the report's own message is printed.
    std::fprintf(stderr, "zmcard: %s: %s\n", card.c_str(),
                 r.writeProtected && r.unrestored.empty() && r.saveFile.empty() ? WriteProtectedMessage().c_str()
                                                                               : r.message.c_str());
    if (r.result == CardCheckReport::Result::Cancelled && r.restored)
      std::fprintf(stderr, "zmcard: every probed sector was put back as it was\n");
  }
  if (!r.unrestored.empty()) {
    std::fprintf(stderr, "zmcard: %zu sectors could not be put back, at byte addresses:", r.unrestored.size());
    for (int64_t a : r.unrestored) std::fprintf(stderr, " %lld", static_cast<long long>(a));
    std::fprintf(stderr, "\n");
  }
  // The way back is shown only when a saved file is named and the restore is not complete.
  if (!r.saveFile.empty() && !r.restored)
    std::fprintf(stderr,
                 "zmcard: the original sectors are saved in %s; run 'zmcard cardcheck %s --restore %s' to put them "
                 "back\n",
                 r.saveFile.c_str(), card.c_str(), r.saveFile.c_str());
  return ok ? 0 : 1;
}

int RunCardCheck(const ParsedArgs& args) {
  const std::string card = args.positionals[0];
  Progress bar;
  bar.show = ::isatty(2) && !args.Has("--json");
  const std::string restore = args.Get("--restore");
  const std::string question =
      restore.empty() ? "Probe " + card +
                            " by writing test data to sampled sectors? Their contents are saved first and put "
                            "back afterwards."
                      : "Write the sectors saved in " + restore + " back to " + card + "?";
  // Asked before unmounting, so a refusal leaves the card as it was.
  if (!Confirmed(args, question)) {
    std::fprintf(stderr, "zmcard: nothing done\n");
    return 1;
  }
  // A mounted file system would write under the check and then have its
  // sectors overwritten by the restore.
  std::string why;
  if (!Host().Dismount(card, &why)) {
    std::fprintf(stderr, "zmcard: %s: the card is mounted and could not be unmounted; close what uses it and try "
                 "again\nzmcard: %s\n", card.c_str(), why.c_str());
    return 1;
  }
  // Created after the question and the unmounting, where Ctrl-C may still end the tool, and before
  // the card is written. It lasts until the function returns, so the report is covered too.
  InterruptGuard guard;
  CardCheckReport r;
  if (!restore.empty()) {
    // No cancel flag is passed here: an interrupt does not stop a restore, which runs to its end.
    r = RestoreCardCheck(card, restore, std::ref(bar));
  } else {
    CardCheckOptions o;
    o.cancel = &g_interrupted;
    o.progress = std::ref(bar);
    r = CheckCardCapacity(card, o);
  }
  bar.End();
  // A cancelled check gives 1 here and thus 130 below, while a signal that came too late to spoil
  // the result leaves 0.
  const int rc = Report(args, card, r);
  // Interrupted: told as the shell tells Ctrl-C, once the sectors are back.
  return g_interrupted.load() && rc != 0 ? 130 : rc;
}

std::string Clock(double seconds) {
  // Fractions are cut off: 3725.9 becomes 3725 and prints 01:02:05. Hours are not wrapped at 24.
  const int s = static_cast<int>(seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

int RunRecover(const ParsedArgs& args) {
  const std::string card = args.positionals[0];
  const std::string out = args.Get("--out");
  if (out.empty()) {
    std::fprintf(stderr, "zmcard: recover needs --out DIR\n");
    return 2;
  }
  const bool showBar = ::isatty(2) && !args.Has("--json");
  const RecoverReport rep = RecoverDeletedRecordings(card, out, [&](int done, int total) {
    if (!showBar) return;
    std::fprintf(stderr, "\rLooking at catalog entry %d/%d", done, total);
    std::fflush(stderr);
  });
  if (showBar) std::fprintf(stderr, "\n");
  // A report that is not ok means the run as a whole failed; trouble with a single recording is
  // kept in that area's error, and the other areas are still listed.
  if (!rep.ok) {
    std::fprintf(stderr, "zmcard: %s: %s\n", card.c_str(), rep.message.c_str());
    return 1;
  }
  bool allWritten = true;
  // With no areas this stays true, so finding nothing counts as success. An area that is not
  // complete but has no error does not change the status either.
  for (const auto& a : rep.areas) allWritten = allWritten && a.error.empty();
  if (args.Has("--json")) {
    JsonWriter j;
    j.BeginObject().Key("result").String(allWritten ? "ok" : "incomplete").Key("card").String(card);
    j.Key("areas").BeginArray();
    for (const auto& a : rep.areas) {
      j.BeginObject().Key("catalogSlot").Int(a.catalogIndex).Key("name").String(a.name).Key("areaStart").Int(a.areaStart);
      j.Key("file");
      // Null tells a script that there is no file, instead of an empty name.
      if (a.file.empty()) j.Null(); else j.String(a.file);
      j.Key("complete").Bool(a.complete).Key("width").Int(a.width).Key("height").Int(a.height).Key("fps").Int(a.fps);
      j.Key("frames").Int(a.frames).Key("framesFound").Int(a.framesFound).Key("seconds").Int(a.seconds);
      j.Key("firstTime").Double(a.firstTime).Key("lastTime").Double(a.lastTime);
      j.Key("gpsRecords").Int(a.gpsRecords).Key("gsensorSamples").Int(a.gsensorSamples);
      if (!a.error.empty()) j.Key("error").String(a.error);
      j.EndObject();
    }
    j.EndArray().EndObject();
    PrintJsonDocument(j);
  } else if (rep.areas.empty()) {
    std::printf("No deleted recording with surviving video found on %s.\n", card.c_str());
  } else {
    std::printf("%-4s %-9s %7s %7s %-19s %5s %5s  %s\n", "SLOT", "NAME", "FRAMES", "SECONDS", "TIME FOUND", "GPS",
                "G", "FILE");
    for (const auto& a : rep.areas) {
      // The strings built in the arguments live until printf returns, so their c_str pointers stay
      // valid for the call.
      std::printf("%-4d %-9s %7u %7u %s-%s %5u %5u  %s\n", a.catalogIndex, a.name.c_str(), a.frames, a.seconds,
                  Clock(a.firstTime).c_str(), Clock(a.lastTime).c_str(), a.gpsRecords, a.gsensorSamples,
                  a.file.empty() ? "-" : (a.file + (a.complete ? "" : " (incomplete)")).c_str());
      if (!a.error.empty())
        std::fprintf(stderr, "zmcard: %s: %s%s\n", a.name.c_str(), a.error.c_str(),
                     a.file.empty() ? "; no file written" : ("; " + a.file + " is incomplete").c_str());
    }
    std::printf("Times count from each recording's start; its clock time was in the deleted header.\n");
  }
  return allWritten ? 0 : 1;
}

}  // namespace

void AddCardCheckCommands(std::vector<CommandSpec>* commands) {
  const OptionSpec json{"--json", "", "print machine-readable JSON"};
  // RunCardCheck reads positionals[0] directly and so counts on the CARD entry listed here.
  commands->push_back(
      {"cardcheck", "CARD [--yes] [--restore FILE] [--json]",
       "Checks that CARD really holds the capacity it reports: saves sampled sectors spread over the whole card "
       "(and the last one) to a file under $XDG_STATE_HOME/zmplay/cardcheck/, writes a pattern unique to each "
       "sector, reads all of them back, then writes every original back and verifies it. Reports the largest "
       "address keeping its data and \"genuine\" or \"fake: real size about N GiB\". --restore FILE puts back the "
       "sectors saved by an interrupted run. Asks for confirmation on a terminal unless --yes.",
       {"CARD"},
       {{"--yes", "", "do not ask"}, {"--restore", "FILE", "write back the sectors saved in FILE instead"}, json},
       RunCardCheck});
  commands->push_back(
      {"recover", "CARD --out DIR [--json]",
       "Rebuilds deleted recordings: for every catalog area whose recording was deleted (or whose entry is blank) "
       "and that still holds video chunks, writes a playable AVI of the surviving frames and sound, with the GPS "
       "and G-sensor tracks where they survive, into DIR. Reports per area the frames and seconds recovered and "
       "the first and last moment found. Only reads the card.",
       {"CARD"},
       {{"--out", "DIR", "folder for the recovered AVI files"}, json},
       RunRecover});
}

}  // namespace zm
