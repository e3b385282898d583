#include "CommandLine.h"

#include <unistd.h>

#include <cstdio>

namespace zm {

const std::vector<OptionSpec>& CommonOptions() {
  static const std::vector<OptionSpec> opts = {
      {"--card", "PATH",
       "register a card image, loop device or removable disk as a drive (repeatable; "
       "ZM_CARD_IMAGES adds a colon-separated list)",
       true},
      {"--help", "", "show this help", false},
  };
  return opts;
}

void PrintToolHelp(const std::vector<CommandSpec>& commands) {
  std::printf(
      "Usage: zmcard [--card PATH]... COMMAND [ARGS] [OPTIONS]\n\n"
      "Reads and manages the SD card of the dash camera. A CARD is a device node\n"
      "(a removable disk or a loop device) or a card image file.\n\nCommands:\n");
  for (const auto& c : commands) std::printf("  %-10s %s\n", c.name.c_str(), c.summary.c_str());
  std::printf("\nCommon options:\n");
  for (const auto& o : CommonOptions())
    std::printf("  %-16s %s\n", (o.name + (o.value.empty() ? "" : " " + o.value)).c_str(), o.help.c_str());
  std::printf(
      "\nEnvironment:\n"
      "  ZM_CARD_IMAGES   colon-separated card images or loop devices to list as drives\n"
      "  ZM_DEBUG_LOG     path of the debug log (trace lines), when set\n"
      "  ZM_TRACE         when set, trace lines also go to stderr\n"
      "\nRun 'zmcard COMMAND --help' for the options of a command.\n");
}

void PrintCommandHelp(const CommandSpec& c) {
  std::printf("Usage: zmcard %s %s\n\n%s\n\nOptions:\n", c.name.c_str(), c.usage.c_str(), c.summary.c_str());
  auto line = [](const OptionSpec& o) {
    std::printf("  %-20s %s\n", (o.name + (o.value.empty() ? "" : " " + o.value)).c_str(), o.help.c_str());
  };
  for (const auto& o : c.options) line(o);
  for (const auto& o : CommonOptions()) line(o);
}

int ParseCommandLine(int argc, char** argv, const std::vector<CommandSpec>& commands, ParsedArgs* out,
                     bool* helpShown) {
  *helpShown = false;
  const CommandSpec* cmd = nullptr;
  auto findOpt = [&](const std::string& name) -> const OptionSpec* {
    for (const auto& o : CommonOptions())
      if (o.name == name) return &o;
    if (cmd)
      for (const auto& o : cmd->options)
        if (o.name == name) return &o;
    return nullptr;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::string value;
      bool inlineValue = false;
      if (auto eq = a.find('='); eq != std::string::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
        inlineValue = true;
      }
      const OptionSpec* spec = findOpt(a);
      if (!spec) {
        std::fprintf(stderr, "zmcard: unknown option %s%s\n", a.c_str(),
                     cmd ? (" for '" + cmd->name + "'").c_str() : "");
        return 2;
      }
      if (a == "--help") {
        if (cmd) PrintCommandHelp(*cmd); else PrintToolHelp(commands);
        *helpShown = true;
        return 0;
      }
      if (!spec->value.empty() && !inlineValue) {
        if (i + 1 >= argc) {
          std::fprintf(stderr, "zmcard: option %s needs a value (%s)\n", a.c_str(), spec->value.c_str());
          return 2;
        }
        value = argv[++i];
      } else if (spec->value.empty() && inlineValue) {
        std::fprintf(stderr, "zmcard: option %s takes no value\n", a.c_str());
        return 2;
      }
      auto& slot = out->options[a];
      if (!slot.empty() && !spec->repeatable) {
        std::fprintf(stderr, "zmcard: option %s given twice\n", a.c_str());
        return 2;
      }
      slot.push_back(value);
    } else if (!cmd) {
      for (const auto& c : commands)
        if (c.name == a) cmd = &c;
      if (!cmd) {
        std::fprintf(stderr, "zmcard: unknown command '%s' (see zmcard --help)\n", a.c_str());
        return 2;
      }
    } else {
      out->positionals.push_back(a);
    }
  }
  if (!cmd) {
    PrintToolHelp(commands);
    return 2;
  }
  if (out->positionals.size() < cmd->positionals.size() ||
      out->positionals.size() > cmd->positionals.size() + static_cast<size_t>(cmd->optionalPositionals)) {
    std::fprintf(stderr, "zmcard: usage: zmcard %s %s\n", cmd->name.c_str(), cmd->usage.c_str());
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
