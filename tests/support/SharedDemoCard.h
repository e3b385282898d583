// A 2 GiB demo card made once per zmcard build and kept beside the test
// program, for tests that only read it: every test process (ctest runs each
// test in one of its own) finds the same file instead of making another.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "CliRunner.h"

namespace zm::test {

// The card's path; empty (with the reason in `why`) when it could not be made.
inline std::string SharedDemoCard(std::string* why = nullptr) {
  struct stat tool {};
  if (::stat(ZMCARD_PATH, &tool) != 0) {
    if (why) *why = std::string("no zmcard at ") + ZMCARD_PATH;
    return std::string();
  }
  char exe[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string folder = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("/tmp/x");
  folder = folder.substr(0, folder.rfind('/'));
  const std::string path =
      folder + "/cli-demo-" + std::to_string(static_cast<long long>(tool.st_mtime)) + ".img";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return path;
  const std::string aside = path + "." + std::to_string(::getpid()) + ".part";
  const CmdResult made = RunZmcard("make-demo " + aside + " --size-gib 2 --force");
  // Linked into place, never renamed over it: a process that made one at the
  // same time must not swap the file under a test that already reads it.
  const bool placed = made.status == 0 && (::link(aside.c_str(), path.c_str()) == 0 || errno == EEXIST);
  ::unlink(aside.c_str());
  if (!placed) {
    if (why) *why = made.out;
    return std::string();
  }
  // Cards of earlier zmcard builds are of no further use.
  if (DIR* d = ::opendir(folder.c_str())) {
    const std::string name = path.substr(folder.size() + 1);
    while (const dirent* e = ::readdir(d)) {
      const std::string other = e->d_name;
      if (other != name && other.rfind("cli-demo-", 0) == 0 && other.size() > 4 &&
          other.compare(other.size() - 4, 4, ".img") == 0)
        ::unlink((folder + "/" + other).c_str());
    }
    ::closedir(d);
  }
  return path;
}

// A copy of the shared demo card at `path` (the tests write to theirs).
inline bool CopyOfSharedDemoCard(const std::string& path, std::string* why = nullptr) {
  const std::string demo = SharedDemoCard(why);
  return !demo.empty() && std::system(("cp --sparse=always " + demo + " " + path).c_str()) == 0;
}

}  // namespace zm::test
