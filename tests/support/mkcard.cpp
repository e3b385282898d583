// mkcard: writes a camera card image for tests and demos.
//   mkcard OUT [--size GIB] [--recordings N] [--lock SLOT:FLAGS]...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CardImageBuilder.h"

// Turns the command line into one CardImageBuilder call chain: options are read as name and value
// pairs after OUT, then the size, an optional recording count and the locks go to the builder, and
// Write produces the file. Exit code 2 means bad usage, 1 a failed write. Without --recordings the
// count stays -1 and the builder keeps its own default.
int main(int argc, char** argv) {
  using namespace zm;
using namespace zm;
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: mkcard OUT [--size GIB] [--recordings N] [--lock SLOT:FLAGS]...\n");
    return 2;
  }
  int64_t gib = 4;
  int recordings = -1;
  std::vector<std::pair<int, int>> locks;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string opt = argv[i], val = argv[i + 1];
    if (opt == "--size") gib = std::atoll(val.c_str());
    else if (opt == "--recordings") recordings = std::atoi(val.c_str());
    else if (opt == "--lock") locks.emplace_back(std::atoi(val.c_str()), std::strtol(val.substr(val.find(':') + 1).c_str(), nullptr, 0));
    else { std::fprintf(stderr, "mkcard: unknown option %s\n", opt.c_str()); return 2; }
  }
  if (gib < 1 || gib > 64) { std::fprintf(stderr, "mkcard: size must be 1 to 64 GiB\n"); return 2; }
  CardImageBuilder b(gib * kGiB);
  if (recordings >= 0) b.Recordings(recordings);
  for (auto [slot, flags] : locks) b.Lock(slot, static_cast<uint8_t>(flags));
  std::string err;
  if (!b.Write(argv[1], &err)) { std::fprintf(stderr, "mkcard: %s\n", err.c_str()); return 1; }
  return 0;
}
