#include "UiTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "CliRunner.h"

namespace zm::test {

const std::string& DemoCard() {
  static std::string image;
  if (!image.empty()) return image;
  struct stat tool {};
  if (::stat(ZMCARD_PATH, &tool) != 0) {
    ADD_FAILURE() << "no zmcard at " << ZMCARD_PATH;
    return image;
  }
  char exe[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string folder = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("/tmp/x");
  folder = folder.substr(0, folder.rfind('/'));
  const std::string path = folder + "/ui-demo-" + std::to_string(static_cast<long long>(tool.st_mtime)) + ".img";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return image = path;
  const std::string aside = path + "." + std::to_string(::getpid()) + ".part";
  const CmdResult made = RunZmcard("make-demo " + aside + " --size-gib 3 --force");
  // Linked into place, never renamed over it: a test process that made one
  // at the same time must not swap the file under a test that has already
  // opened the first one (the card layer checks that a card stays the same
  // file).
  const bool placed = made.status == 0 && (::link(aside.c_str(), path.c_str()) == 0 || errno == EEXIST);
  ::unlink(aside.c_str());
  if (!placed) {
    ADD_FAILURE() << made.out;
    return image;
  }
  return image = path;
}

}  // namespace zm::test
