/*
 * Checks a folder of files against its manifest.json by hashing again what is on disk. VerifyPack
 * loads the manifest text, ReadManifestFiles turns it into a list of paths, digests and sizes, and
 * each entry must pass the path check before its file is opened and streamed through Sha256. The
 * parser is a recursive descent over one string with a shared read position; its errors travel as
 * exceptions that end in Parse, so callers see a false result and a text. After the listed files,
 * a walk of the folder collects the files the manifest did not name.
 */
#include "EvidencePack.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace zm {

// Keeps the OpenSSL type out of the header, so code that includes it does not need the OpenSSL
// headers.
struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : m_ctx(std::make_unique<Ctx>()) {
  m_ctx->md = EVP_MD_CTX_new();
  if (!m_ctx->md || EVP_DigestInit_ex(m_ctx->md, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(m_ctx->md); }

// An empty block is skipped, so data may be null when n is 0.
void Sha256::Update(const void* data, size_t n) {
  if (n) EVP_DigestUpdate(m_ctx->md, data, n);
}

// Writes the high half of each byte first: 0xA7 becomes "a7". The case matters, because VerifyPack
// compares this text directly with the manifest's digest, which the parser accepts in lower case
// only.
std::string Sha256::FinalHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(m_ctx->md, digest, &len);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

// Each of hex, bytes and error may be null. On failure *hex and *bytes keep their old values.
bool Sha256File(const std::string& path, std::string* hex, uint64_t* bytes, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  Sha256 sha;
  std::vector<unsigned char> buf(1 << 20);
  uint64_t total = 0;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    sha.Update(buf.data(), n);
    total += n;
  }
  // fread returns 0 both at the end of the file and on an error, so ferror has to tell them apart.
  // errno is saved before fclose, which may overwrite it.
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) {
    if (error) *error = std::strerror(err);
    return false;
  }
  if (hex) *hex = sha.FinalHex();
  if (bytes) *bytes = total;
  return true;
}

// Judges the text alone, part by part, without touching the disk. "a/../b" fails at its second
// part; "a//b" and "a/" fail because each yields an empty part.
bool IsSafePackPath(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // The cast keeps UTF-8 bytes from 0x80 up out of the control range where char is signed.
  return std::none_of(path.begin(), path.end(),
                      [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

namespace {

// A strict JSON reader that keeps only what the manifest check needs.
class ManifestParser {
 public:
  explicit ManifestParser(const std::string& text) : m_s(text) {}

  bool Parse(std::vector<PackFile>* files, std::string* error) {
    try {
      Ws();
      if (Peek() != '{') Fail("the manifest is not a JSON object");
      bool sawFiles = false;
      Object([&](const std::string& key) {
        if (key == "files") {
          if (sawFiles) Fail("\"files\" is given twice");
          sawFiles = true;
          Files(files);
        } else {
          Skip();
        }
      });
      Ws();
      // A manifest is one JSON value, so only white space may follow its closing brace.
      if (m_i != m_s.size()) Fail("text after the end of the manifest");
      if (!sawFiles) Fail("the manifest has no \"files\" list");
      return true;
    } catch (const std::runtime_error& e) {
      if (error) *error = e.what();
      return false;
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + " (at byte " + std::to_string(m_i) + ")");
  }
  // Gives NUL past the end. That matches none of the characters the callers look for, so a text
  // that is cut short fails in their ordinary checks.
  char Peek() const { return m_i < m_s.size() ? m_s[m_i] : '\0'; }
  void Ws() {
    while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r')) ++m_i;
  }
  void Expect(char c) {
    Ws();
    if (Peek() != c) Fail(std::string("'") + c + "' expected");
    ++m_i;
  }

  // Calls `member` with each key once the position is at the first byte of the value; the callback
  // must consume exactly that value. After it, a comma continues and anything but '}' fails. A
  // trailing comma as in {"a":1,} is refused because String then meets '}' where a key must start.
  template <class F>
  void Object(F&& member) {
    Expect('{');
    Ws();
    if (Peek() == '}') { ++m_i; return; }
    std::set<std::string> keys;
    while (true) {
      Ws();
      const std::string key = String();
      if (!keys.insert(key).second) Fail("member \"" + key + "\" is given twice");
      Expect(':');
      Ws();
      member(key);
      Ws();
      if (Peek() == ',') { ++m_i; continue; }
      Expect('}');
      return;
    }
  }

  // Works like Object, without keys: `element` starts at the first byte of a value and must
  // consume all of it.
  template <class F>
  void Array(F&& element) {
    Expect('[');
    Ws();
    if (Peek() == ']') { ++m_i; return; }
    while (true) {
      Ws();
      element();
      Ws();
      if (Peek() == ',') { ++m_i; continue; }
      Expect(']');
      return;
    }
  }

  void Files(std::vector<PackFile>* files) {
    if (Peek() != '[') Fail("\"files\" is not a list");
    Array([&] {
      if (Peek() != '{') Fail("an entry of \"files\" is not an object");
      PackFile f;
      // Flags, not values, record what was given, since an empty path or a size of 0 parses and
      // must not look absent. Members may come in any order.
      bool path = false, sha = false, bytes = false;
      Object([&](const std::string& key) {
        if (key == "path") {
          if (Peek() != '"') Fail("\"path\" is not a string");
          f.path = String();
          path = true;
        } else if (key == "sha256") {
          if (Peek() != '"') Fail("\"sha256\" is not a string");
          f.sha256 = String();
          if (f.sha256.size() != 64 ||
              !std::all_of(f.sha256.begin(), f.sha256.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            Fail("\"sha256\" is not 64 lower-case hex digits");
          sha = true;
        } else if (key == "bytes") {
          f.bytes = Unsigned();
          bytes = true;
        } else {
          Skip();
        }
      });
      if (!path || !sha || !bytes) Fail("an entry of \"files\" lacks \"path\", \"sha256\" or \"bytes\"");
      if (files) files->push_back(f);
    });
  }

  uint64_t Unsigned() {
    const size_t start = m_i;
    if (Peek() < '0' || Peek() > '9') Fail("\"bytes\" is not a non-negative integer");
    // A lone 0 passes, but 007 is refused, as JSON allows no leading zeros.
    if (Peek() == '0' && m_i + 1 < m_s.size() && m_s[m_i + 1] >= '0' && m_s[m_i + 1] <= '9') Fail("leading zero");
    uint64_t v = 0;
    while (Peek() >= '0' && Peek() <= '9') {
      const uint64_t d = static_cast<uint64_t>(Peek() - '0');
      // Tested before multiplying, so v never wraps. With v = 1844674407370955161 a next digit 5
      // still fits and gives UINT64_MAX; for 6 the limit becomes 1844674407370955160 and the
      // number is refused.
      if (v > (UINT64_MAX - d) / 10) Fail("\"bytes\" is too large");
      v = v * 10 + d;
      ++m_i;
    }
    if (Peek() == '.' || Peek() == 'e' || Peek() == 'E') {
      // Goes back so that the reported byte is the start of the number, not its dot or exponent.
      m_i = start;
      Fail("\"bytes\" is not an integer");
    }
    return v;
  }

  // Adds one code point in the shortest form, six bits per continuation byte: U+20AC becomes E2 82
  // AC.
  static void PutUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  uint32_t Hex4() {
    // Checked once here, so the loop can read four characters without further bounds tests.
    if (m_i + 4 > m_s.size()) Fail("short \\u escape");
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = m_s[m_i++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else Fail("bad \\u escape");
    }
    return v;
  }

  // Returns the unescaped text and leaves the position after the closing quote. Bytes from 0x80 up
  // are copied as they are, with no check that they form valid UTF-8.
  std::string String() {
    if (Peek() != '"') Fail("string expected");
    ++m_i;
    std::string out;
    while (true) {
      if (m_i >= m_s.size()) Fail("unterminated string");
      const unsigned char c = static_cast<unsigned char>(m_s[m_i++]);
      if (c == '"') return out;
      if (c < 0x20) Fail("control character in a string");
      if (c != '\\') { out += static_cast<char>(c); continue; }
      if (m_i >= m_s.size()) Fail("unterminated string");
      const char e = m_s[m_i++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00) {
            if (m_i + 2 > m_s.size() || m_s[m_i] != '\\' || m_s[m_i + 1] != 'u') Fail("lone surrogate");
            m_i += 2;
            const uint32_t lo = Hex4();
            if (lo < 0xDC00 || lo >= 0xE000) Fail("lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            Fail("lone surrogate");
          }
          PutUtf8(out, cp);
          break;
        }
        default: Fail("bad escape");
      }
    }
  }

  // Steps over a number without computing it. After a leading 0 it stops, so 012 leaves "12"
  // unread and the enclosing object or array fails for want of a comma or bracket.
  void Number() {
    if (Peek() == '-') ++m_i;
    if (Peek() == '0') {
      ++m_i;
    } else if (Peek() >= '1' && Peek() <= '9') {
      while (Peek() >= '0' && Peek() <= '9') ++m_i;
    } else {
      Fail("bad number");
    }
    if (Peek() == '.') {
      ++m_i;
      if (Peek() < '0' || Peek() > '9') Fail("bad number");
      while (Peek() >= '0' && Peek() <= '9') ++m_i;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++m_i;
      if (Peek() == '+' || Peek() == '-') ++m_i;
      if (Peek() < '0' || Peek() > '9') Fail("bad number");
      while (Peek() >= '0' && Peek() <= '9') ++m_i;
    }
  }

  // A word cut off by the end of the text compares unequal, so the position cannot run past the
  // end.
  void Literal(const char* word) {
    const size_t n = std::strlen(word);
    if (m_s.compare(m_i, n, word) != 0) Fail("unexpected character");
    m_i += n;
  }

  // Any value, checked and dropped.
  void Skip() {
    // Skip, Object and Array call each other, so this limit keeps deep nesting from exhausting the
    // stack: 64 open calls pass, the 65th fails. A failure leaves the count raised, which is
    // harmless because it ends the whole parse.
    if (++m_depth > 64) Fail("nested too deeply");
    switch (Peek()) {
      case '{': Object([&](const std::string&) { Skip(); }); break;
      case '[': Array([&] { Skip(); }); break;
      case '"': String(); break;
      case 't': Literal("true"); break;
      case 'f': Literal("false"); break;
      case 'n': Literal("null"); break;
      default: Number();
    }
    --m_depth;
  }

  // Held by reference: the text must outlive the parser.
  const std::string& m_s;
  // Next byte to read, and the position that Fail reports.
  size_t m_i = 0;
  int m_depth = 0;
};

}  // namespace

bool ReadManifestFiles(const std::string& json, std::vector<PackFile>* files, std::string* error) {
  // Parse appends entries as it meets them, so a late error would leave a partial list. Reading
  // into a local list means the caller's list is replaced on success and untouched otherwise.
  std::vector<PackFile> read;
  if (!ManifestParser(json).Parse(&read, error)) return false;
  if (files) *files = std::move(read);
  return true;
}

const char* PackFileStateText(PackFileState s) {
  switch (s) {
    case PackFileState::Intact: return "intact";
    case PackFileState::Changed: return "changed";
    case PackFileState::Missing: return "missing";
    case PackFileState::Unsafe: return "refused (path leaves the pack)";
  }
  return "?";
}

// A readable manifest with an empty list counts as intact, since all_of is true for no elements.
// Unlisted files do not change the result.
bool PackReport::Intact() const {
  return readable && std::all_of(files.begin(), files.end(),
                                 [](const PackCheck& c) { return c.state == PackFileState::Intact; });
}

PackReport VerifyPack(const std::string& dir, void (*progress)(size_t, size_t, void*), void* user) {
  PackReport report;
  const std::string manifestPath = (fs::path(dir) / "manifest.json").string();
  std::string text;
  {
    FILE* f = std::fopen(manifestPath.c_str(), "rb");
    if (!f) {
      report.error = manifestPath + ": " + std::strerror(errno);
      return report;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  std::vector<PackFile> listed;
  std::string why;
  if (!ReadManifestFiles(text, &listed, &why)) {
    report.error = manifestPath + ": " + why;
    return report;
  }
  // From here on, trouble with a single file shows in its own state and no longer in report.error.
  report.readable = true;
  std::set<std::string> names;
  for (size_t i = 0; i < listed.size(); ++i) {
    const PackFile& want = listed[i];
    if (progress) progress(i, listed.size(), user);
    PackCheck c;
    c.path = want.path;
    // Entered before the checks, so a listed file that is changed or cannot be read is not
    // reported a second time as unlisted.
    names.insert(want.path);
    if (!IsSafePackPath(want.path)) {
      c.state = PackFileState::Unsafe;
    } else {
      const fs::path p = fs::path(dir) / want.path;
      std::error_code ec;
      // Only regular files count: a link could point anywhere.
      if (!fs::is_regular_file(fs::symlink_status(p, ec))) {
        c.state = PackFileState::Missing;
      } else if (!Sha256File(p.string(), &c.sha256, &c.bytes, nullptr)) {
        // A file that exists but cannot be read is reported as missing too, with its digest and
        // size left at their defaults.
        c.state = PackFileState::Missing;
      } else {
        c.state = c.sha256 == want.sha256 && c.bytes == want.bytes ? PackFileState::Intact : PackFileState::Changed;
      }
    }
    report.files.push_back(c);
  }
  std::error_code ec;
  // With the error_code forms, a failure to open or step through the folder ends the loop instead
  // of throwing.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    // generic_string uses '/' between parts, the form the manifest uses, so the names can be
    // compared as text.
    const std::string rel = fs::relative(it->path(), dir, ec).generic_string();
    if (rel != "manifest.json" && !names.count(rel)) report.unlisted.push_back(rel);
  }
  // Directory order is unspecified; sorting makes reports of the same folder comparable.
  std::sort(report.unlisted.begin(), report.unlisted.end());
  return report;
}

}  // namespace zm
