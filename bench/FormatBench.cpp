// Formats fresh sparse card images for the camera through the card library
// (as the toolbox and `zmcard format` do, the program file copy included)
// and, side by side, runs `mkfs.fat -F 32` on a fresh image of the same
// size. Ours runs inside this process, the reference is a process of its
// own, so its start-up (`mkfs.fat --help`) is timed as well, for the caller
// to take off. Prints the best wall time of each in milliseconds:
// "OURS REF REF_START".
//   format_bench DIR [SIZE_GIB] [PASSES]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CDiskSystem.h"
#include "HostStorage.h"
#include "PcPartition.h"

extern char** environ;

using namespace zm;
using Clock = std::chrono::steady_clock;

namespace {

bool FreshImage(const std::string& path, long long bytes) {
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, bytes) == 0;
  close(fd);
  return ok;
}

double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Wall time of one run of the reference tool, -1 when it failed. No shell.
double TimeTool(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
  return Ms(t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: format_bench DIR [SIZE_GIB] [PASSES]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long long gib = argc > 2 ? std::atoll(argv[2]) : 32;
  const int passes = argc > 3 ? std::atoi(argv[3]) : 5;
  const long long bytes = gib << 30;
  const std::string ours = dir + "/format-ours.img", ref = dir + "/format-ref.img";
  const std::vector<uint8_t> tmpl = BuildPcTemplate();
  double bestOurs = 1e18, bestRef = 1e18, bestStart = 1e18;
  for (int i = 0; i < passes; ++i) {
    if (!FreshImage(ours, bytes) || !FreshImage(ref, bytes)) {
      std::fprintf(stderr, "cannot create images in %s\n", dir.c_str());
      return 1;
    }
    std::string why;
    if (!Host().RegisterCard(ours, &why)) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 1;
    }
    sync();
    const auto t0 = Clock::now();
    CDiskSystem disk;
    int error = -1;
    const bool ok =
        disk.FormatCard(ours, tmpl.data(), static_cast<uint32_t>(tmpl.size()), nullptr, nullptr, &error);
    const double o = Ms(t0);
    const double r = TimeTool({"mkfs.fat", "-F", "32", ref});
    const double s = TimeTool({"mkfs.fat", "--help"});
    if (!ok || r < 0 || s < 0) {
      std::fprintf(stderr, !ok ? "format failed (error %d)\n" : "mkfs.fat failed\n", error);
      return 1;
    }
    bestOurs = std::min(bestOurs, o);
    bestRef = std::min(bestRef, r);
    bestStart = std::min(bestStart, s);
  }
  unlink(ours.c_str());
  unlink(ref.c_str());
  std::printf("%.1f %.1f %.1f\n", bestOurs, bestRef, bestStart);
  return 0;
}
