/*
 * Shows messages, questions and file choosers, in a blocking form that returns the answer and in a
 * form that opens the dialog, returns at once and hands the answer to a callback. Each of these
 * functions first copies the matching hook and, if one is set, calls it in place of the dialog.
 * With a hook the callback runs before the function returns, with a dialog after it, so callers of
 * the second form must cope with both orders.
 */
#include "UiMessage.h"

#include <QFileDialog>
#include <QMessageBox>
#include <mutex>

namespace zm {
namespace {

// Guards the hook objects below. Their accessors return bare references, so the lock must be held
// while one is read or replaced.
std::mutex g_hookLock;
MessageHook& Hook() {
  static MessageHook hook;
  return hook;
}
QuestionHook& Question() {
  static QuestionHook hook;
  return hook;
}
SaveFileHook& SaveFile() {
  static SaveFileHook hook;
  return hook;
}

OpenFileHook& OpenFile() {
  static OpenFileHook hook;
  return hook;
}
FolderHook& Folder() {
  static FolderHook hook;
  return hook;
}

template <class H>
H Current(H& hook) {
  // Returns a copy, so the lock is free again before the hook runs. A hook may therefore set hooks
  // or ask another question; with the lock held, that would deadlock, as std::mutex is not
  // recursive. The copy also stays usable if the hook is replaced meanwhile.
  std::lock_guard<std::mutex> lock(g_hookLock);
  return hook;
}

QString Caption(const QString& caption) { return caption.isEmpty() ? QStringLiteral("zmplay") : caption; }

}  // namespace

void SetMessageHook(MessageHook hook) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  // An empty hook brings the real message boxes back.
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
  // exec() runs a nested event loop until the box is closed, so other events are handled before
  // the caller goes on. Tell is the variant without that loop.
  box.exec();
}

void SetQuestionHook(QuestionHook hook) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  Question() = std::move(hook);
}

void SetSaveFileHook(SaveFileHook hook) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  SaveFile() = std::move(hook);
}

bool AskOkCancel(QWidget* parent, const QString& text, const QString& caption) {
  if (QuestionHook hook = Current(Question())) return hook(text, Caption(caption));
  QMessageBox box(QMessageBox::Question, Caption(caption), text, QMessageBox::Ok | QMessageBox::Cancel, parent);
  // Cancel, Escape and closing the box all count as false.
  return box.exec() == QMessageBox::Ok;
}

QString AskSaveFileName(QWidget* parent, const QString& filter) {
  if (SaveFileHook hook = Current(SaveFile())) return hook();
  // An existing file is returned without a question, so the caller has to ask before replacing it.
  // Cancel gives an empty string.
  return QFileDialog::getSaveFileName(parent, QString(), QString(), filter, nullptr,
                                      QFileDialog::DontConfirmOverwrite);
}

bool AskYesNo(QWidget* parent, const QString& text, const QString& caption) {
  // The same hook as for AskOkCancel; it sees just text and caption, not which buttons would be
  // shown.
  if (QuestionHook hook = Current(Question())) return hook(text, Caption(caption));
  QMessageBox box(QMessageBox::Question, Caption(caption), text, QMessageBox::Yes | QMessageBox::No, parent);
  // Enter pressed without a choice answers No.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void SetOpenFileHook(OpenFileHook hook) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  OpenFile() = std::move(hook);
}

QString AskOpenFileName(QWidget* parent, const QString& title, const QString& filter) {
  if (OpenFileHook hook = Current(OpenFile())) return hook(title);
  return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

void SetFolderHook(FolderHook hook) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  Folder() = std::move(hook);
}

QString AskFolder(QWidget* parent, const QString& title, const QString& current) {
  if (FolderHook hook = Current(Folder())) return hook(title, current);
  return QFileDialog::getExistingDirectory(parent, title, current, QFileDialog::ShowDirsOnly);
}

}  // namespace zm

// --- the same without a loop of their own --------------------------------

namespace zm {

void Tell(QWidget* parent, const QString& text, const QString& caption, MsgIcon icon) {
  const QString title = Caption(caption);
  if (MessageHook hook = Current(Hook())) {
    hook(text, title, icon);
    return;
  }
  QMessageBox::Icon boxIcon = QMessageBox::Warning;
  if (icon == MsgIcon::Information) boxIcon = QMessageBox::Information;
  if (icon == MsgIcon::Error) boxIcon = QMessageBox::Critical;
  // On the heap, because open() returns while the box is still showing; WA_DeleteOnClose frees it
  // afterwards.
  auto* box = new QMessageBox(boxIcon, title, text, QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("tell"));
  box->open();
}

void AskOkCancelThen(QWidget* parent, const QString& text, const QString& caption,
                     std::function<void(bool)> answered) {
  if (QuestionHook hook = Current(Question())) {
    const bool ok = hook(text, Caption(caption));
    if (answered) answered(ok);
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, Caption(caption), text, QMessageBox::Ok | QMessageBox::Cancel,
                              parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The box can still be read here, since deletion on close is deferred to the event loop. An
  // answer other than the OK button gives false.
  QObject::connect(box, &QMessageBox::finished, box, [box, answered = std::move(answered)](int) {
    if (answered) answered(box->clickedButton() == box->button(QMessageBox::Ok));
  });
  box->open();
}

namespace {

// Opens `dialog` (deleted on close) and hands its first chosen path, or
// nothing on Cancel, to `chosen`.
void OpenChooser(QFileDialog* dialog, std::function<void(const QString&)> chosen) {
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
    const QStringList files = dialog->selectedFiles();
    // After Cancel selectedFiles() may still name something, so the result is tested first.
    // Callers recognise a cancelled choice by the empty string.
    if (chosen) chosen(result == QDialog::Accepted && !files.isEmpty() ? files.front() : QString());
  });
  dialog->open();
}

}  // namespace

void AskSaveFileNameThen(QWidget* parent, const QString& filter, std::function<void(const QString&)> chosen) {
  if (SaveFileHook hook = Current(SaveFile())) {
    const QString path = hook();
    if (chosen) chosen(path);
    return;
  }
  auto* dialog = new QFileDialog(parent, QString(), QString(), filter);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  // As in AskSaveFileName, replacing a file is the caller's question. OnSnapshot needs this,
  // because it asks about the completed name, which can differ from the chosen one.
  dialog->setOption(QFileDialog::DontConfirmOverwrite);
  OpenChooser(dialog, std::move(chosen));
}

void AskFolderThen(QWidget* parent, const QString& title, const QString& current,
                   std::function<void(const QString&)> chosen) {
  if (FolderHook hook = Current(Folder())) {
    const QString folder = hook(title, current);
    if (chosen) chosen(folder);
    return;
  }
  auto* dialog = new QFileDialog(parent, title, current);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // A new QFileDialog accepts file names; this mode makes it return a folder.
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  OpenChooser(dialog, std::move(chosen));
}

void AskYesNoThen(QWidget* parent, const QString& text, const QString& caption,
                  std::function<void(bool)> answered) {
  if (QuestionHook hook = Current(Question())) {
    const bool yes = hook(text, Caption(caption));
    if (answered) answered(yes);
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, Caption(caption), text, QMessageBox::Yes | QMessageBox::No,
                              parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Same default as in AskYesNo, so both forms answer Enter alike.
  box->setDefaultButton(QMessageBox::No);
  QObject::connect(box, &QMessageBox::finished, box, [box, answered = std::move(answered)](int) {
    if (answered) answered(box->clickedButton() == box->button(QMessageBox::Yes));
  });
  box->open();
}

void AskOpenFileNameThen(QWidget* parent, const QString& title, const QString& filter,
                         std::function<void(const QString&)> chosen) {
  if (OpenFileHook hook = Current(OpenFile())) {
    const QString path = hook(title);
    if (chosen) chosen(path);
    return;
  }
  auto* dialog = new QFileDialog(parent, title, QString(), filter);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // Limits the choice to one file that exists; the dialog's default mode would also accept a new
  // name.
  dialog->setFileMode(QFileDialog::ExistingFile);
  OpenChooser(dialog, std::move(chosen));
}

}  // namespace zm
