#include "CardCommands.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "CardMessages.h"
#include "EventCommands.h"
#include "HostStorage.h"
#include "Json.h"
#include "MediaPlayCtrl.h"
#include "QDiskSystem.h"

namespace zm {
namespace {

const char* KindText(char kind) {
  return kind == '1' ? "FAT12/FAT16" : kind == '3' ? "FAT32/ZMFS" : "unknown";
}

// Registers CARD and runs Init on it. Prints the failure to stderr.
int OpenCard(const std::string& card, QDiskSystem& disk) {
  std::string why;
  if (!Host().RegisterCard(card, &why)) {
    std::fprintf(stderr, "zmcard: %s\n", why.c_str());
    return QDiskSystem::kErrLookup;
  }
  const int result = disk.Init(card);
  if (result != QDiskSystem::kOk)
    PrintInitFailure(card, result);
  return result;
}

}  // namespace

bool RegisterCommonCards(const ParsedArgs& args) {
  RegisterCardsFromEnvironment();
  bool ok = true;
  for (const auto& path : args.All("--card")) {
    std::string why;
    if (!Host().RegisterCard(path, &why)) {
      std::fprintf(stderr, "zmcard: --card %s\n", why.c_str());
      ok = false;
    }
  }
  return ok;
}

int RunInfo(const ParsedArgs& args) {
  const std::string card = args.positionals[0];
  QDiskSystem& disk = QDiskSystem::Instance();
  const int result = OpenCard(card, disk);
  const bool open = result == QDiskSystem::kOk;
  const auto entries = open ? disk.GetFileEntries() : std::vector<DirFileEntry>{};
  int locked = 0;
  for (const auto& e : entries) locked += e.IsLocked() ? 1 : 0;
  // Catalog entries include deleted recordings; the recordings are the
  // entries whose header still reads, as `list` shows them.
  int recordings = 0;
  if (open) {
    MediaPlayCtrl player(nullptr);
    player.SelectSource(MediaPlayCtrl::kSourceCard);
    recordings = std::max(0, player.LoadFileList(std::string()));
  }
  const bool kindsKnown = result == 0 || result < -4;  // both boot sectors were read

  if (args.Has("--json")) {
    JsonWriter j;
    j.BeginObject();
    j.Key("result").String(open ? "ok" : "failed");
    j.Key("resultCode").Int(result);
    j.Key("message").String(PlainInitText(result, card));
    j.Key("physicalDrive").Int(open ? disk.PhysicalId() : -1);
    j.Key("partition").Int(disk.PartitionId());
    j.Key("diskSectors").Int(result == QDiskSystem::kErrLookup ? 0 : disk.DiskSectors());
    j.Key("pcKind").String(std::string(1, kindsKnown ? disk.FsType1() : '0'));
    j.Key("cameraKind").String(std::string(1, kindsKnown ? disk.FsType2() : '0'));
    j.Key("pcLabel").String(kindsKnown ? disk.PcLabel() : "");
    j.Key("catalogAddress").Int(open ? disk.CatalogAddr() : 0);
    j.Key("entries").Int(static_cast<int64_t>(entries.size()));
    j.Key("locked").Int(locked);
    j.Key("recordings").Int(recordings);
    j.EndObject();
    PrintJsonDocument(j);
  } else if (open) {
    std::printf("Card:              %s\n", card.c_str());
    std::printf("Result:            0 (%s)\n", InitMessage(0, card).c_str());
    std::printf("Physical drive:    %d, partition %d\n", disk.PhysicalId(), disk.PartitionId());
    std::printf("Disk:              %" PRId64 " sectors (%.2f GiB)\n", disk.DiskSectors(),
                disk.DiskSectors() / 2097152.0);
    std::printf("PC partition:      %s, label \"%s\"\n", KindText(disk.FsType1()), disk.PcLabel().c_str());
    std::printf("Camera partition:  %s\n", KindText(disk.FsType2()));
    std::printf("Catalog address:   0x%" PRIx64 "\n", disk.CatalogAddr());
    std::printf("Catalog entries:   %zu (%d locked)\n", entries.size(), locked);
    std::printf("Recordings:        %d\n", recordings);
  }
  disk.CloseCard();
  return open ? 0 : 1;
}

int RunCatalog(const ParsedArgs& args) {
  const std::string card = args.positionals[0];
  QDiskSystem& disk = QDiskSystem::Instance();
  if (OpenCard(card, disk) != QDiskSystem::kOk) return 1;
  const auto entries = disk.GetFileEntries();
  const std::vector<TimelineFinding> timeline = OpenCardTimeline();
  if (args.Has("--json")) {
    // One object: the catalog's entries and the timeline check's findings
    // (--timeline is still taken; they are always there).
    JsonWriter j;
    j.BeginObject().Key("recordings").BeginArray();
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      j.BeginObject();
      j.Key("catalogSlot").Int(e.Index());
      j.Key("name").String(e.Name());
      j.Key("ext").String(e.Ext());
      j.Key("attribute").Int(disk.CatalogAttribute(i));
      j.Key("firstCluster").Int(e.FirstCluster());
      j.Key("areaStart").Int(disk.AreaStart(e));
      j.Key("sizeBytes").Int(e.Size());
      j.Key("lockFlags").Int(e.LockFlags());
      j.Key("locked").Bool(e.IsLocked());
      j.Key("lockByte0").Int(e.LockByte0());
      j.EndObject();
    }
    j.EndArray();
    j.Key("timeline").BeginArray();
    for (const auto& f : timeline) WriteFinding(j, f);
    j.EndArray().EndObject();
    PrintJsonDocument(j);
  } else {
    std::printf("%5s  %-8s %-3s  %4s  %10s  %14s  %10s  %s\n", "INDEX", "NAME", "EXT", "ATTR", "CLUSTER",
                "AREA START", "SIZE", "LOCK");
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      std::printf("%5d  %-8s %-3s  0x%02x  %10d  %#14" PRIx64 "  %10u  %s\n", e.Index(), e.Name().c_str(),
                  e.Ext().c_str(), disk.CatalogAttribute(i), e.FirstCluster(),
                  static_cast<uint64_t>(disk.AreaStart(e)), e.Size(), e.IsLocked() ? "locked" : "-");
    }
    std::printf("%zu catalog entries\n", entries.size());
    PrintTimeline(timeline);
  }
  disk.CloseCard();
  return 0;
}

}  // namespace zm
