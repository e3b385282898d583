// Demo cards made once per zmcard build and kept beside the test programs,
// for tests that only read them (or copy them first): every test process
// (ctest runs each test in one of its own) and every test program in the
// folder finds the same file instead of making another.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "CliRunner.h"

namespace zm::test {

// The path of the demo card of `gib` GiB; empty (with the reason in `why`)
// when it could not be made.
inline std::string SharedDemoCard(std::string* why = nullptr, int gib = 2) {
  struct stat tool {};
  if (::stat(ZMCARD_PATH, &tool) != 0) {
    if (why) *why = std::string("no zmcard at ") + ZMCARD_PATH;
    return std::string();
  }
  char exe[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string folder = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("/tmp/x");
  folder = folder.substr(0, folder.rfind('/'));
  const std::string prefix = "demo-" + std::to_string(gib) + "g-";
  const std::string name = prefix + std::to_string(static_cast<long long>(tool.st_mtime)) + ".img";
  const std::string path = folder + "/" + name;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return path;
  const std::string aside = path + "." + std::to_string(::getpid()) + ".part";
  const CmdResult made = RunZmcard("make-demo " + aside + " --size-gib " + std::to_string(gib) + " --force");
  // Linked into place, never renamed over it: a process that made one at the
  // same time must not swap the file under a test that already reads it (the
  // card layer checks that a card stays the same file).
  const bool placed = made.status == 0 && (::link(aside.c_str(), path.c_str()) == 0 || errno == EEXIST);
  ::unlink(aside.c_str());
  if (!placed) {
    if (why) *why = made.out;
    return std::string();
  }
  // Cards of this size from earlier zmcard builds are of no further use.
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string other = e->d_name;
      if (other != name && other.rfind(prefix, 0) == 0 && other.size() > 4 &&
          other.compare(other.size() - 4, 4, ".img") == 0)
        ::unlink((folder + "/" + other).c_str());
    }
    ::closedir(d);
  }
  return path;
}

// A copy of the shared demo card of `gib` GiB at `path`, for a test that
// writes to its card.
inline bool CopyOfSharedDemoCard(const std::string& path, std::string* why = nullptr, int gib = 2) {
  const std::string demo = SharedDemoCard(why, gib);
  return !demo.empty() && std::system(("cp --sparse=always " + demo + " " + path).c_str()) == 0;
}

}  // namespace zm::test
