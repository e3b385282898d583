// Parsing of "zmcard [--card PATH]... COMMAND [ARGS] [OPTIONS]".
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zm {

struct OptionSpec {
  std::string name;      // "--json"
  std::string value;     // value placeholder ("PATH"), empty for a flag
  std::string help;
  bool repeatable = false;
};

struct CommandSpec {
  std::string name;
  std::string usage;     // "CARD [--json]"
  std::string summary;
  std::vector<std::string> positionals;  // names of required positionals
  std::vector<OptionSpec> options;
  int (*run)(const struct ParsedArgs&) = nullptr;
  int optionalPositionals = 0;  // how many more positionals may follow the required ones
};

struct ParsedArgs {
  const CommandSpec* command = nullptr;
  std::vector<std::string> positionals;
  std::map<std::string, std::vector<std::string>> options;  // flags map to {""}

  bool Has(const std::string& opt) const { return options.count(opt) != 0; }
  std::string Get(const std::string& opt, const std::string& fallback = "") const {
    auto it = options.find(opt);
    return it == options.end() || it->second.empty() ? fallback : it->second.back();
  }
  std::vector<std::string> All(const std::string& opt) const {
    auto it = options.find(opt);
    return it == options.end() ? std::vector<std::string>{} : it->second;
  }
};

// Options every command accepts.
const std::vector<OptionSpec>& CommonOptions();

// Parses argv against `commands`. Returns 0 and fills `out`, or prints the
// problem (or the help asked for) and returns the exit status to use.
int ParseCommandLine(int argc, char** argv, const std::vector<CommandSpec>& commands, ParsedArgs* out,
                     bool* helpShown);

void PrintToolHelp(const std::vector<CommandSpec>& commands);

// Destructive work needs a yes: --yes, or "y" answered to `question` on the
// terminal. Off a terminal without --yes it refuses and says that the
// command `what` (e.g. "changes the card").
bool Confirmed(const ParsedArgs& args, const std::string& question, const char* what = "changes the card");
void PrintCommandHelp(const CommandSpec& c);

}  // namespace zm

namespace zm {

// A file a command is making that must not be left behind when SIGINT,
// SIGTERM or SIGHUP ends the program before the file is finished: removed,
// then the signal takes its course (the shell reports 128 + its number, 130
// for Ctrl-C). Forget() once the file is complete or gone.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& path);
  ~TemporaryFile() { Forget(); }
  void Forget();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

 private:
  int m_slot = -1;
};

}  // namespace zm
