# Shared by scripts/fuzz, scripts/fuzz-seeds and scripts/fuzz-smoke (sourced).
# The fuzz build lives in its own folder: clang, -DZM_FUZZ=ON, no test suite.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FUZZ_BUILD="${ZM_FUZZ_BUILD:-$ROOT/build-fuzz}"
FUZZ_SEEDS="$FUZZ_BUILD/seeds"
FUZZ_TARGETS=(fuzz_avi_file fuzz_avi_card fuzz_card_catalog fuzz_camera_records fuzz_snapshot fuzz_firmware fuzz_repair)
# Files the targets write go to memory when the host has it.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

# Largest input per target: the recording targets take a shortened recording,
# the others a few sectors or records.
fuzz_max_len() {
  case "$1" in
    fuzz_avi_file|fuzz_avi_card|fuzz_repair) echo 65536 ;;
    fuzz_card_catalog) echo 16384 ;;
    fuzz_firmware) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

fuzz_known_target() {
  local t
  for t in "${FUZZ_TARGETS[@]}"; do [ "$t" = "$1" ] && return 0; done
  return 1
}

# Configures (once) and builds the given targets of the fuzz build.
fuzz_build() {
  "$ROOT/scripts/install-deps"
  local cxx="${ZM_FUZZ_CXX:-clang++-14}"
  command -v "$cxx" >/dev/null || { echo "fuzz: $cxx not found" >&2; return 1; }
  if [ ! -f "$FUZZ_BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER="$cxx" -DZM_FUZZ=ON -DZM_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$FUZZ_BUILD" -j"$(nproc)" --target "$@"
}

# Makes the seed corpora (from a 2 GiB demo card) unless they are there.
fuzz_seeds() {
  if [ -f "$FUZZ_SEEDS/.done" ] && [ "${1:-}" != "--force" ]; then return 0; fi
  fuzz_build zmcard zm_fuzz_seeds
  local demo="$FUZZ_BUILD/demo-card.img"
  if [ ! -f "$demo" ]; then
    echo "fuzz: making the demo card $demo" >&2
    "$FUZZ_BUILD/src/cli/zmcard" make-demo "$demo" --size-gib 2 >/dev/null
  fi
  rm -rf "$FUZZ_SEEDS"
  "$FUZZ_BUILD/fuzz/zm_fuzz_seeds" "$demo" "$FUZZ_SEEDS"
  touch "$FUZZ_SEEDS/.done"
}
