// Checksums and checking of an evidence pack: a folder of files copied or
// made from a card, listed with their SHA-256 and size in manifest.json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zm {

// Streaming SHA-256 (OpenSSL EVP); files of any size are hashed in blocks.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t n);
  // Lower-case hex of the digest; the hash cannot be updated afterwards.
  std::string FinalHex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> m_ctx;
};

// Hashes the file at `path`. False with *error (the system's text) when it
// cannot be read.
bool Sha256File(const std::string& path, std::string* hex, uint64_t* bytes, std::string* error);

struct PackFile {
  std::string path;    // relative to the pack folder, '/' separated
  std::string sha256;  // lower-case hex
  uint64_t bytes = 0;
};

// A path a manifest may name: relative, not empty, no "." or ".." part, no
// empty part, no backslash or control character. Anything else could lead a
// check (or a copy) outside the pack.
bool IsSafePackPath(const std::string& path);

// Reads the "files" list of a manifest.json text. The whole text must be
// well-formed JSON whose top level is an object with a "files" array of
// objects, each with a string "path", a 64-digit hex "sha256" and a
// non-negative integer "bytes"; other members are allowed and ignored.
// False with *error (what and where) otherwise.
bool ReadManifestFiles(const std::string& json, std::vector<PackFile>* files, std::string* error);

enum class PackFileState { Intact, Changed, Missing, Unsafe };
const char* PackFileStateText(PackFileState s);

struct PackCheck {
  std::string path;
  PackFileState state = PackFileState::Missing;
  uint64_t bytes = 0;  // as found (0 when missing)
  std::string sha256;  // as found (empty when missing)
};

struct PackReport {
  bool readable = false;    // manifest.json was found and read
  std::string error;        // why not
  std::vector<PackCheck> files;        // in manifest order
  std::vector<std::string> unlisted;   // files in the folder the manifest does not name
  bool Intact() const;      // readable and every listed file intact
};

// Recomputes every checksum of the pack in `dir`. `progress`, when given,
// is called before each file with its index and the number of files.
PackReport VerifyPack(const std::string& dir, void (*progress)(size_t index, size_t count, void* user) = nullptr,
                      void* user = nullptr);

}  // namespace zm
