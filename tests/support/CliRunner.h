// Runs the zmcard tool as a user would and keeps what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace zm::test {

struct CmdResult {
  int status;       // exit status, -1 when it did not exit normally
  std::string out;
};

// Runs a shell command line and keeps what it wrote to stdout.
inline CmdResult RunShell(const std::string& cmd) {
  CmdResult r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// `args` are given to the shell as they stand (quote paths with blanks).
// ZM_CARD_IMAGES is removed so the caller's environment does not leak in.
inline CmdResult RunZmcard(const std::string& args, bool withStderr = true) {
  return RunShell(std::string("env -u ZM_CARD_IMAGES ") + ZMCARD_PATH + " " + args +
                  (withStderr ? " 2>&1" : " 2>/dev/null"));
}

inline bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace zm::test
