// Plays the first recording of a card through the engine, headless, and
// measures how soon it answers the window: Play until the first frame of
// play is shown, a seek during play until a frame at the target is shown,
// and how long Pause and Stop take to return. Prints median and worst in
// milliseconds.
//   player_response_bench CARD [ROUNDS]   (default 10 rounds)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "HostStorage.h"
#include "MediaPlayCtrl.h"
#include "MessageRecorder.h"
#include "NullSoundDevice.h"
#include "QDiskSystem.h"
#include "ZMCtrl.h"

using namespace zm;

namespace {

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

class LastFrame : public PlaybackObserver {
 public:
  void OnPresented(const PlayFrame& f) override {
    frameNo = static_cast<int>(f.frameNo);
    ++shown;
  }
  void OnSound(const PlayAudio&, int) override {}
  std::atomic<int> frameNo{-1};
  std::atomic<int> shown{0};
};

// Waits until `done` holds; the milliseconds since `t0`, or -1 after 10 s.
template <typename Pred>
double WaitMs(double t0, Pred done) {
  while (!done()) {
    if (NowMs() - t0 > 10000) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return NowMs() - t0;
}

void Print(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-32s median %7.1f ms   worst %7.1f ms\n", what, ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: player_response_bench CARD [ROUNDS]\n");
    return 2;
  }
  const std::string card = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  std::string why;
  if (!Host().RegisterCard(card, &why) || QDiskSystem::Instance().Init(card) != 0) {
    std::fprintf(stderr, "player_response_bench: %s: cannot open the card %s\n", card.c_str(), why.c_str());
    return 1;
  }
  std::vector<double> play, seek, pause, stop;
  {
    MessageRecorder sink;
    NullSoundDevice sound;
    LastFrame obs;
    ZMCtrl facade;
    facade.SetNotifySink(&sink);
    facade.SetSoundDevice(&sound);
    MediaPlayCtrl* player = facade.CreatePlayer();
    player->SetObserver(&obs);
    player->SelectSource(MediaPlayCtrl::kSourceCard);
    if (player->LoadFileList("") == 0 || player->PlayIndex(0) != 0) {
      std::fprintf(stderr, "player_response_bench: nothing to play\n");
      return 1;
    }
    const int frames = static_cast<int>(player->Presenting()->GetTotalFrames());
    for (int r = 0; r < rounds; ++r) {
      const int before = obs.shown.load();
      double t0 = NowMs();
      player->Play();
      play.push_back(WaitMs(t0, [&] { return obs.shown.load() > before; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Targets on whole seconds, spread over the recording.
      const int target = ((r * 7 + 3) % std::max(1, frames / 30 - 2)) * 30;
      t0 = NowMs();
      player->Seek(target);
      seek.push_back(WaitMs(t0, [&] {
        const int f = obs.frameNo.load();
        return f >= target && f < target + 10;
      }));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      t0 = NowMs();
      player->Pause();
      pause.push_back(NowMs() - t0);
      player->Play();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      t0 = NowMs();
      player->Stop();
      stop.push_back(NowMs() - t0);
    }
    player->SetObserver(nullptr);
  }
  QDiskSystem::Instance().CloseCard();
  Print("Play to the first frame", play);
  Print("Seek during play to its frame", seek);
  Print("Pause returns", pause);
  Print("Stop returns", stop);
  return 0;
}
