// The repair job's chunk walk over an arbitrary recording area: a camera card
// in memory whose first recording area starts with the input, repaired by
// the job thread as the repair command runs it. Only the area's header
// sector and the sectors of the index it rebuilds may change. The filling
// of short seconds is checked on its own with counts from the input.
//
// Input sections: the bytes at the start of the area; two bytes of entry
// count and frame rate for the second filling.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "Bytes.h"
#include "CSourceBoxCtx.h"
#include "CameraRecords.h"
#include "CardImageBuilder.h"
#include "FuzzSupport.h"
#include "PlayerMessages.h"

using namespace zm;

namespace {

constexpr int64_t kAviLimit = camera_avi::kGSensorBlock;

struct Card {
  fuzz::MemHost host{"/fuzz/card.img", fuzz::BuildCameraCard(4 * kGiB)};
  int64_t area = 0;
  Card() {
    fuzz::InstallHost(&host);
    area = CardImageBuilder(4 * kGiB).AreaStart(3);  // PICT0001
  }
};

Card& TheCard() {
  static Card* card = new Card;
  return *card;
}

// The job's end: done or failed, whichever message comes.
class EndWaiter {
 public:
  CSourceBoxCtx::Notify Sink() {
    return [this](uint32_t msg, uintptr_t, bool) {
      if (msg != UM_JOB_DONE && msg != UM_JOB_ERROR) return;
      std::lock_guard<std::mutex> lock(m_mx);
      m_ended = true;
      m_cv.notify_all();
    };
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(m_mx);
    return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_ended; });
  }

 private:
  std::mutex m_mx;
  std::condition_variable m_cv;
  bool m_ended = false;
};

void CheckCompleteSecond(const fuzz::Span& s) {
  if (s.size < 2) return;
  const size_t k = s.data[0] % 64;
  const uint32_t fps = s.data[1];
  std::vector<IndexEntry> pending(k);
  for (size_t i = 0; i < k; ++i) pending[i].offset = static_cast<uint32_t>(i);
  const auto out = CompleteSecond(pending, fps);
  const size_t expect = k == 0 ? 0 : k >= fps ? k : fps;
  if (out.size() != expect) std::abort();
  // Every chunk of the second stays, in order; repeats only repeat.
  size_t next = 0;
  for (const IndexEntry& e : out) {
    if (e.offset == next) ++next;
    else if (next == 0 || e.offset != next - 1) std::abort();
  }
  if (next != k) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheCard();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto s = fuzz::SplitSections(data, size, 2);
  CheckCompleteSecond(s[1]);

  Card& card = TheCard();
  fuzz::MemImage& image = card.host.Image();
  image.Reset();
  image.Put(card.area, s[0].data, s[0].size);

  // The request names the recording as the job list shows it.
  std::vector<JobRequest> table(1);
  {
    CSourceBoxCtx probe(nullptr, card.host.Name());
    probe.Prepare(nullptr, 0, 0);
    if (!probe.Start()) return 0;
    const FileEntry e = probe.JobList().at(0);
    probe.End(CMyThread::kInfinite);
    table[0].headerByte16 = e.CatalogIndex();
    table[0].firstFile = 0;
    table[0].fileCount = 1;
    table[0].idCount = 1;
    table[0].ids[0].catalogIndex = e.CatalogIndex();
    std::memcpy(table[0].ids[0].start, e.Start(), sizeof table[0].ids[0].start);
  }
  EndWaiter waiter;
  {
    CSourceBoxCtx ctx(waiter.Sink(), card.host.Name());
    ctx.Prepare(table.data(), 1, AVI_EVENT_REPAIR_BY_GROUP);
    if (ctx.Start()) {
      if (!waiter.Wait()) std::abort();  // a repair that never ends
      ctx.End(CMyThread::kInfinite);
    }
  }

  // What the repair may write: the header sector and the index, which lies
  // inside the AVI part of the area.
  const int64_t first = card.area / 512, last = (card.area + kAviLimit) / 512;
  for (int64_t sector : image.WrittenSectors())
    if (sector < first || sector >= last) std::abort();
  return 0;
}
