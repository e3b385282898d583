#include "UiMessage.h"

#include <QMessageBox>
#include <mutex>

namespace zm {
namespace {

std::mutex g_hookLock;
MessageHook& Hook() {
  static MessageHook hook;
  return hook;
}

}  // namespace

void SetMessageHook(MessageHook hook) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  Hook() = std::move(hook);
}

void ShowMessage(QWidget* parent, const QString& text, const QString& caption, MsgIcon icon) {
  const QString title = caption.isEmpty() ? QStringLiteral("zmplay") : caption;
  MessageHook hook;
  {
    std::lock_guard<std::mutex> lock(g_hookLock);
    hook = Hook();
  }
  if (hook) {
    hook(text, title, icon);
    return;
  }
  QMessageBox::Icon boxIcon = QMessageBox::Warning;
  if (icon == MsgIcon::Information) boxIcon = QMessageBox::Information;
  if (icon == MsgIcon::Error) boxIcon = QMessageBox::Critical;
  QMessageBox box(boxIcon, title, text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace zm
