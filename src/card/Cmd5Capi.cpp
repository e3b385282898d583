/*
 * Computes the MD5 of a text through OpenSSL's EVP interface and keeps it as hex digits. HashText
 * wipes the previous result, then creates a context, fetches the algorithm, and runs init, update
 * and final. A failed step leaves its error text in the string that otherwise holds the digest,
 * with m_bDigest still false, so the flag tells the two apart.
 */
#include "Cmd5Capi.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace zm {
namespace {

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MdFree {
  void operator()(EVP_MD* m) const { EVP_MD_free(m); }
};

}  // namespace

Cmd5Capi::~Cmd5Capi() { Wipe(); }

void Cmd5Capi::Wipe() {
  // clear() resets the length without overwriting the characters, so they are erased first.
  if (!m_strResult.empty()) OPENSSL_cleanse(m_strResult.data(), m_strResult.size());
  m_strResult.clear();
  m_bDigest = false;
}

const std::string& Cmd5Capi::HashText(const std::string& text) {
  Wipe();
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) {
    m_strResult = "Error acquiring context";
    return m_strResult;
  }
  // Fetched explicitly so that a library configured without MD5 fails here
  // with a clear text instead of somewhere inside the digest calls.
  std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "MD5", nullptr));
  if (!md || EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1) {
    m_strResult = "Error creating hash";
    return m_strResult;
  }
  if (EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1) {
    m_strResult = "Error hashing data";
    return m_strResult;
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), value, &len) != 1 || len != 16) {
    OPENSSL_cleanse(value, sizeof value);
    m_strResult = "Error getting hash param";
    return m_strResult;
  }
  m_strResult.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // Room for two digits and snprintf's terminator; 0x0A gives "0a".
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", value[i]);
    m_strResult.append(hex, 2);
  }
  OPENSSL_cleanse(value, sizeof value);
  m_bDigest = true;
  return m_strResult;
}

}  // namespace zm
