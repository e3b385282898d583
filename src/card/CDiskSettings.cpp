// The settings sector of the camera partition: device settings, time zone
// and the password digest. Every operation opens the card, reads the one
// sector, perhaps writes it back, and closes the card again.
#include <openssl/crypto.h>

#include <cstring>

#include "Bytes.h"
#include "CDiskSystem.h"
#include "CameraCard.h"
#include "CardLayout.h"
#include "Cmd5Capi.h"
#include "DebugTrace.h"
#include "HostStorage.h"
#include "LookupDrive.h"

namespace zm {
namespace {

constexpr int kDigestChars = 32;

// One open settings sector. Closes the device and wipes its copy of the
// sector (it holds the password digest) when it goes.
class SettingsSector {
 public:
  explicit SettingsSector(CDiskSystem& disk) : m_disk(disk) {}
  ~SettingsSector() {
    OPENSSL_cleanse(bytes, sizeof bytes);
    m_disk.CloseDevice();
  }

  // Finds the card, opens it, optionally unmounts its PC volume, locates the
  // catalog and reads the sector. 0, or the lookup's code (-8 for a card of
  // 2 GiB or less), -13 when the drive refuses access, kErrWriteProtected
  // when writing is asked for and the card refuses it, -1 for anything else.
  // A sector that cannot be read is a failure: its place on the card is not
  // known to hold zeros.
  int Open(const std::string& drive, Access access, bool dismount) {
    DriveLookup lk;
    int err = -1;
    if (!LookupDrive(drive, &lk, &err, true)) return err;
    if (!m_disk.OpenDevice(lk.physicalDrive, access, kOpenNormal, lk.diskId)) {
      if (m_disk.WriteProtectedError()) return kErrWriteProtected;
      return IsAccessDenied(m_disk.LastError()) ? -13 : -1;
    }
    std::string why;
    if (dismount && !Host().Dismount(drive, &why)) {
      DebugTrace("CDiskSystem: cannot dismount %s: %s\n", drive.c_str(), why.c_str());
      return -1;
    }
    // Only a card the player recognises as the camera's gets settings
    // written (or read) at its catalog.
    CameraCardLayout layout;
    const int rc = RecogniseCameraCard(
        [this](int64_t at, uint8_t* sector) {
          return m_disk.SetDevicePointer64(at) && m_disk.ReadDevice(sector, kSectorSize);
        },
        &layout);
    if (rc != kCardOk) {
      DebugTrace("CDiskSystem: %s is no camera card (%d)\n", drive.c_str(), rc);
      return -1;
    }
    m_nAddress = layout.catalogAddr + kSettingsSectorOffset;
    if (!m_disk.SetDevicePointer64(m_nAddress) || !m_disk.ReadDevice(bytes, kSectorSize)) {
      DebugTrace("CDiskSystem: read settings sector failed\n");
      return -1;
    }
    return 0;
  }

  // Writes the sector back and pushes it to the medium.
  // True, or false with the card's refusal in m_disk.WriteProtectedError().
  bool Write() {
    if (m_disk.SetDevicePointer64(m_nAddress) && m_disk.WriteDevice(bytes, kSectorSize) && m_disk.FlushDevice())
      return true;
    DebugTrace("CDiskSystem: write settings sector failed\n");
    return false;
  }

  bool NoPassword() const {
    for (int i = 0; i < kDigestChars; ++i)
      if (bytes[i] != 0) return false;
    return true;
  }
  bool HoldsDigest(const std::string& digest) const {
    return digest.size() == kDigestChars && CRYPTO_memcmp(bytes, digest.data(), kDigestChars) == 0;
  }

  uint8_t bytes[kSectorSize] = {};

 private:
  CDiskSystem& m_disk;
  int64_t m_nAddress = 0;
};

// Digest of `text`, or false (traced) when the crypto library failed.
bool Digest(Cmd5Capi& md5, const std::string& text, const char* who) {
  md5.HashText(text);
  if (md5.Succeeded()) return true;
  DebugTrace("CDiskSystem::%s - %s\n", who, md5.Result().c_str());
  return false;
}

}  // namespace

// The writers report only -1 or the card's write protection.
int CDiskSystem::WriterResult(int openResult) const {
  return openResult == kErrWriteProtected ? kErrWriteProtected : -1;
}

int CDiskSystem::WriteFailure() const { return WriteProtectedError() ? kErrWriteProtected : -1; }

int CDiskSystem::ReadSettings(const std::string& drive, uint8_t* sector) {
  SettingsSector s(*this);
  if (int rc = s.Open(drive, Access::Read, false); rc != 0) return rc;
  std::memcpy(sector, s.bytes, kSectorSize);
  return 0;
}

int CDiskSystem::WriteSettings(const std::string& drive, int resolution, int frameRate, int tvOut, int microphone,
                               int x, int y, int z) {
  SettingsSector s(*this);
  if (int rc = s.Open(drive, Access::ReadWrite, true); rc != 0) return WriterResult(rc);
  uint8_t* b = s.bytes;
  std::memset(b + 32, 0, 7);
  b[39] = tvOut != 0 ? 1 : 0;
  b[42] = resolution == 0 ? 1 : 0;
  b[43] = frameRate == 0 ? 1 : 0;
  b[44] = microphone != 0 ? 1 : 0;
  b[45] = static_cast<uint8_t>(x);
  b[46] = static_cast<uint8_t>(y);
  b[47] = static_cast<uint8_t>(z);
  b[48] = 'U';
  return s.Write() ? 0 : WriteFailure();
}

int CDiskSystem::SetTimeZone(const std::string& drive, int hours) {
  SettingsSector s(*this);
  if (int rc = s.Open(drive, Access::ReadWrite, true); rc != 0) return WriterResult(rc);
  const uint8_t h = static_cast<uint8_t>(hours);
  if (s.bytes[40] != 'U' || s.bytes[41] != h) {
    s.bytes[40] = 'U';
    s.bytes[41] = h;
    if (!s.Write()) return WriteFailure();
  }
  return h;
}

int CDiskSystem::CheckPassword(const std::string& drive, const std::string& password) {
  SettingsSector s(*this);
  if (int rc = s.Open(drive, Access::Read, false); rc != 0) return rc;
  if (s.NoPassword()) return 0;
  Cmd5Capi md5;
  if (!Digest(md5, password, "CheckPassword")) return -1;
  return s.HoldsDigest(md5.Result()) ? 0 : -4;
}

int CDiskSystem::ChangePassword(const std::string& drive, const std::string& oldPassword,
                                const std::string& newPassword) {
  SettingsSector s(*this);
  if (int rc = s.Open(drive, Access::ReadWrite, true); rc != 0) return WriterResult(rc);
  Cmd5Capi md5;
  if (oldPassword.empty()) {
    // A card without a password, or with the empty one, is changed without
    // an old password.
    if (!s.NoPassword()) {
      if (!Digest(md5, std::string(), "ChangePassword")) return -1;
      if (!s.HoldsDigest(md5.Result())) return -2;
    }
  } else {
    if (!Digest(md5, oldPassword, "ChangePassword")) return -1;
    if (!s.HoldsDigest(md5.Result())) return -3;
  }
  if (!Digest(md5, newPassword, "ChangePassword")) return -1;
  std::memcpy(s.bytes, md5.Result().data(), kDigestChars);
  return s.Write() ? 0 : WriteFailure();
}

}  // namespace zm
