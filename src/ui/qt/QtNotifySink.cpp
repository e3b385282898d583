#include "QtNotifySink.h"

#include <QCoreApplication>

namespace zm {

QEvent::Type NotifyEvent::EventType() {
  // Registered once for the program; every sink and receiver agree on it.
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QtNotifySink::QtNotifySink(QObject* receiver) : m_receiver(receiver) {}

void QtNotifySink::Post(uint32_t msg, uintptr_t wparam, uintptr_t lparam) {
  // postEvent is thread-safe and keeps the order of one sender's events.
  // The event queue owns the event and deletes it after delivery.
  if (m_receiver) QCoreApplication::postEvent(m_receiver, new NotifyEvent(msg, wparam, lparam));
}

}  // namespace zm
