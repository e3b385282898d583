// The password digest as the camera keeps it on the card: the MD5 of the
// password text (RFC 1321) as 32 lower-case hexadecimal digits.
#pragma once

#include <string>

namespace zm {

class Cmd5Capi {
 public:
  Cmd5Capi() = default;
  Cmd5Capi(const Cmd5Capi&) = delete;
  Cmd5Capi& operator=(const Cmd5Capi&) = delete;
  // Wipes the last result: it is the digest of a password.
  virtual ~Cmd5Capi();

  // Hashes the bytes of `text` (no terminator). Returns the digest text, or
  // when the crypto library fails, the error text of the failed step
  // ("Error acquiring context", "Error creating hash", "Error hashing data",
  // "Error getting hash param"). The result is also kept in the object.
  const std::string& HashText(const std::string& text);

  const std::string& Result() const { return m_strResult; }
  // True when the last result is a digest, false when it is an error text.
  bool Succeeded() const { return m_bDigest; }

 private:
  void Wipe();

  std::string m_strResult;
  bool m_bDigest = false;
};

}  // namespace zm
