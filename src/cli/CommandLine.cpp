#include "CommandLine.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cctype>
#include <cstdio>

namespace zm {

const std::vector<OptionSpec>& CommonOptions() {
  static const std::vector<OptionSpec> opts = {
      {"--card", "PATH",
       "register a card image, loop device or removable disk as a drive (repeatable; "
       "ZM_CARD_IMAGES adds a colon-separated list)",
       true},
      {"--help", "", "show the help of the command (also -h)", false},
  };
  return opts;
}

namespace {

// Prints `text` from column `indent`, wrapped before column 80; the first
// line continues whatever was printed before it at `at`.
void Wrapped(const std::string& text, size_t indent, size_t at) {
  size_t col = at;
  if (col < indent) {
    std::printf("%*s", static_cast<int>(indent - col), "");
    col = indent;
  }
  size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(i, end - i);
    if (!first && col + 1 + word.size() > 79) {
      std::printf("\n%*s", static_cast<int>(indent), "");
      col = indent;
      first = true;
    }
    if (!first) {
      std::printf(" ");
      ++col;
    }
    std::printf("%s", word.c_str());
    col += word.size();
    first = false;
    i = end + 1;
  }
  std::printf("\n");
}

void OptionLine(const OptionSpec& o) {
  const std::string name = "  " + o.name + (o.value.empty() ? "" : " " + o.value);
  std::printf("%s", name.c_str());
  if (name.size() + 2 > 24) {
    std::printf("\n");
    Wrapped(o.help, 24, 0);
  } else {
    Wrapped(o.help, 24, name.size());
  }
}

}  // namespace

void PrintToolHelp(const std::vector<CommandSpec>& commands) {
  std::printf(
      "Usage: zmcard [--card PATH]... COMMAND [ARGS] [OPTIONS]\n"
      "       zmcard help COMMAND | zmcard --version\n\n"
      "Reads and manages the SD card of the dash camera. A CARD is a device node\n"
      "(a removable disk or a loop device) or a card image file. A SOURCE is a CARD,\n"
      "a folder of recordings or one recording file.\n\nCommands:\n");
  for (const auto& c : commands) {
    // The first sentence of each summary.
    std::string first = c.summary.substr(0, c.summary.find(". ") == std::string::npos ? c.summary.size()
                                                                                          : c.summary.find(". ") + 1);
    std::printf("  %-15s", c.name.c_str());
    Wrapped(first, 17, std::max<size_t>(17, 2 + c.name.size() + 1));
  }
  std::printf("\nCommon options:\n");
  for (const auto& o : CommonOptions()) OptionLine(o);
  std::printf(
      "\nExit status: 0 done; 1 failed or declined; 2 a usage error; 130 interrupted.\n"
      "\nEnvironment:\n"
      "  ZM_CARD_IMAGES   colon-separated card images or loop devices to list as drives\n"
      "  ZM_DEBUG_LOG     path of the debug log (trace lines), when set\n"
      "  ZM_TRACE         when set, trace lines also go to stderr\n"
      "\nRun 'zmcard help COMMAND' for the options of a command.\n");
}

void PrintCommandHelp(const CommandSpec& c) {
  std::printf("Usage: zmcard %s ", c.name.c_str());
  Wrapped(c.usage, 8, 14 + c.name.size());
  std::printf("\n");
  Wrapped(c.summary, 0, 0);
  std::printf("\nOptions:\n");
  for (const auto& o : c.options) OptionLine(o);
  for (const auto& o : CommonOptions()) OptionLine(o);
}

int ParseCommandLine(int argc, char** argv, const std::vector<CommandSpec>& commands, ParsedArgs* out,
                     bool* helpShown) {
  *helpShown = false;
  const CommandSpec* cmd = nullptr;
  auto findCommand = [&](const std::string& name) -> const CommandSpec* {
    for (const auto& c : commands)
      if (c.name == name) return &c;
    return nullptr;
  };
  auto findOpt = [&](const std::string& name) -> const OptionSpec* {
    for (const auto& o : CommonOptions())
      if (o.name == name) return &o;
    if (cmd)
      for (const auto& o : cmd->options)
        if (o.name == name) return &o;
    return nullptr;
  };
  // Help asked for anywhere wins over everything else on the line.
  bool help = false, helpCommand = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") break;
    if (a == "-h" || a == "--help") help = true;
    if (a == "--version") {
      std::printf("zmcard %s\n", ZMCARD_VERSION);
      *helpShown = true;
      return 0;
    }
  }
  bool optionsEnded = false;
  std::vector<std::string> extra;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
      continue;
    }
    // "-5" is a value (a time zone), not an option.
    if (!optionsEnded && a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1]))) {
      if (a == "-h" || a == "--help") continue;
      std::string value;
      bool inlineValue = false;
      if (auto eq = a.find('='); eq != std::string::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
        inlineValue = true;
      }
      const OptionSpec* spec = a.compare(0, 2, "--") == 0 ? findOpt(a) : nullptr;
      if (!spec) {
        if (help) continue;
        std::fprintf(stderr, "zmcard: unknown option %s%s (see zmcard help%s)\n", a.c_str(),
                     cmd ? (" for '" + cmd->name + "'").c_str() : "", cmd ? (" " + cmd->name).c_str() : "");
        return 2;
      }
      if (!spec->value.empty() && !inlineValue) {
        if (i + 1 >= argc) {
          if (help) continue;
          std::fprintf(stderr, "zmcard: option %s needs a value (%s)\n", a.c_str(), spec->value.c_str());
          return 2;
        }
        value = argv[++i];
      } else if (spec->value.empty() && inlineValue) {
        if (help) continue;
        std::fprintf(stderr, "zmcard: option %s takes no value\n", a.c_str());
        return 2;
      }
      auto& slot = out->options[a];
      if (!slot.empty() && !spec->repeatable) {
        if (help) continue;
        std::fprintf(stderr, "zmcard: option %s given twice\n", a.c_str());
        return 2;
      }
      slot.push_back(value);
    } else if (!cmd && !helpCommand && a == "help") {
      helpCommand = true;
    } else if (!cmd) {
      cmd = findCommand(a);
      if (!cmd) {
        std::fprintf(stderr, "zmcard: unknown command '%s' (see zmcard --help)\n", a.c_str());
        return 2;
      }
    } else {
      out->positionals.push_back(a);
    }
  }
  if (help || helpCommand) {
    if (cmd) PrintCommandHelp(*cmd); else PrintToolHelp(commands);
    *helpShown = true;
    return 0;
  }
  if (!cmd) {
    PrintToolHelp(commands);
    return 2;
  }
  const size_t most = cmd->positionals.size() + static_cast<size_t>(cmd->optionalPositionals);
  if (out->positionals.size() < cmd->positionals.size()) {
    std::fprintf(stderr, "zmcard: %s needs %s\nusage: zmcard %s %s\n", cmd->name.c_str(),
                 cmd->positionals[out->positionals.size()].c_str(), cmd->name.c_str(), cmd->usage.c_str());
    return 2;
  }
  if (out->positionals.size() > most) {
    std::fprintf(stderr, "zmcard: unexpected argument '%s' for '%s'\nusage: zmcard %s %s\n",
                 out->positionals[most].c_str(), cmd->name.c_str(), cmd->name.c_str(), cmd->usage.c_str());
    return 2;
  }
  out->command = cmd;
  return 0;
}

bool Confirmed(const ParsedArgs& args, const std::string& question, const char* what) {
  if (args.Has("--yes")) return true;
  if (!::isatty(0)) {
    std::fprintf(stderr, "zmcard: %s %s; add --yes to confirm when not on a terminal\n", args.command->name.c_str(),
                 what);
    return false;
  }
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  char line[16] = {};
  if (!std::fgets(line, sizeof line, stdin)) return false;
  return line[0] == 'y' || line[0] == 'Y';
}

}  // namespace zm

namespace zm {
namespace {

// Fixed slots, read by the signal handler without locks or allocation.
constexpr int kTempSlots = 8;
char g_tempPaths[kTempSlots][4096];
std::atomic<bool> g_tempUsed[kTempSlots];

void RemoveTemporariesAndDie(int sig) {
  for (int i = 0; i < kTempSlots; ++i)
    if (g_tempUsed[i].load()) ::unlink(g_tempPaths[i]);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallOnce() {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = RemoveTemporariesAndDie;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      // A handler someone else installed stays.
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) sigaction(sig, &sa, nullptr);
    }
    return true;
  }();
  (void)installed;
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& path) {
  if (path.size() >= sizeof g_tempPaths[0]) return;
  InstallOnce();
  for (int i = 0; i < kTempSlots; ++i) {
    if (g_tempUsed[i].load()) continue;
    std::memcpy(g_tempPaths[i], path.c_str(), path.size() + 1);
    g_tempUsed[i].store(true);
    m_slot = i;
    return;
  }
}

void TemporaryFile::Forget() {
  if (m_slot >= 0) g_tempUsed[m_slot].store(false);
  m_slot = -1;
}

}  // namespace zm
