// The engine's messages to the main window: each Post becomes a posted
// NotifyEvent on the receiver's thread (the UI thread), delivered in order.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <cstdint>

#include "NotifySink.h"

namespace zm {

class NotifyEvent : public QEvent {
 public:
  static QEvent::Type EventType();
  NotifyEvent(uint32_t msg, uintptr_t wparam, uintptr_t lparam)
      : QEvent(EventType()), msg(msg), wparam(wparam), lparam(lparam) {}
  const uint32_t msg;
  const uintptr_t wparam;
  const uintptr_t lparam;
};

class QtNotifySink final : public NotifySink {
 public:
  // `receiver` lives on the UI thread and handles NotifyEvent in event().
  explicit QtNotifySink(QObject* receiver);
  // Any thread. Send is a Post too: a job thread never waits for the window
  // (the window may itself be waiting for that job to end).
  void Post(uint32_t msg, uintptr_t wparam, uintptr_t lparam) override;

 private:
  QObject* m_receiver;
};

}  // namespace zm
