// The engine's messages reach the window on the UI thread, in the order each
// sender posted them.
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QtNotifySink.h"

using namespace zm;

namespace {

class Receiver : public QObject {
 public:
  struct Got {
    uint32_t msg;
    uintptr_t wparam, lparam;
    bool onUiThread;
  };
  std::vector<Got> got;

  bool event(QEvent* e) override {
    if (e->type() == NotifyEvent::EventType()) {
      auto* n = static_cast<NotifyEvent*>(e);
      got.push_back({n->msg, n->wparam, n->lparam, QThread::currentThread() == qApp->thread()});
      return true;
    }
    return QObject::event(e);
  }
};

}  // namespace

TEST(NotifySinkQt, PostsFromManyThreadsArriveOnTheUiThreadInEachSendersOrder) {
  Receiver receiver;
  QtNotifySink sink(&receiver);
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&sink, t] {
      for (int i = 0; i < kEach; ++i) {
        // Send must not wait for the window either.
        if (i % 2)
          sink.Send(8037, static_cast<uintptr_t>(t), static_cast<uintptr_t>(i));
        else
          sink.Post(8037, static_cast<uintptr_t>(t), static_cast<uintptr_t>(i));
      }
    });
  for (auto& s : senders) s.join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return receiver.got.size() == size_t(kThreads * kEach); }, 3000))
      << receiver.got.size() << " of " << kThreads * kEach;

  std::vector<int> next(kThreads, 0);
  for (const auto& g : receiver.got) {
    ASSERT_TRUE(g.onUiThread);
    ASSERT_EQ(g.msg, 8037u);
    ASSERT_LT(g.wparam, uintptr_t(kThreads));
    ASSERT_EQ(g.lparam, uintptr_t(next[g.wparam])) << "sender " << g.wparam << " out of order";
    ++next[g.wparam];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
}

TEST(NotifySinkQt, CarriesFullWidthValues) {
  Receiver receiver;
  QtNotifySink sink(&receiver);
  const uintptr_t big = ~uintptr_t(0) - 5;
  sink.Post(8031, big, big - 1);
  QCoreApplication::sendPostedEvents(&receiver);
  ASSERT_EQ(receiver.got.size(), 1u);
  EXPECT_EQ(receiver.got[0].wparam, big);
  EXPECT_EQ(receiver.got[0].lparam, big - 1);
}
