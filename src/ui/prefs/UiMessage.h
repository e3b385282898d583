// Message boxes of the window. Tests replace the modal box by a hook that
// records what would have been shown.
//
// The modal forms run an event loop of their own until answered: they are
// for code outside the window's event handling (after the event loop has
// ended). Handlers use the forms further down, which return at once.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace zm {

enum class MsgIcon { Information, Warning, Error };

// Shows a modal message box, or hands the message to the hook when one is
// set. `caption` empty: the program's name.
void ShowMessage(QWidget* parent, const QString& text, const QString& caption = QString(),
                 MsgIcon icon = MsgIcon::Warning);

using MessageHook = std::function<void(const QString& text, const QString& caption, MsgIcon icon)>;
// Replaces the box (tests); an empty hook restores it.
void SetMessageHook(MessageHook hook);

// A modal question with OK and Cancel; true on OK. `caption` empty: the
// program's name.
bool AskOkCancel(QWidget* parent, const QString& text, const QString& caption = QString());
using QuestionHook = std::function<bool(const QString& text, const QString& caption)>;
// Answers the question instead of the box (tests); an empty hook restores it.
void SetQuestionHook(QuestionHook hook);

// A modal save-file dialog with `filter` (e.g. "Files (*.jpg)"), no default
// suffix and no overwrite question of its own (the caller asks about the
// file it will really write). The chosen path, empty on Cancel.
QString AskSaveFileName(QWidget* parent, const QString& filter);
using SaveFileHook = std::function<QString()>;
// Chooses the path instead of the dialog (tests); an empty hook restores it.
void SetSaveFileHook(SaveFileHook hook);

// A modal question with Yes and No, No preselected; true on Yes. Answered
// by the question hook when one is set.
bool AskYesNo(QWidget* parent, const QString& text, const QString& caption = QString());

// A modal open-file dialog with `title` and `filter` ("*.*"): the chosen
// path, empty on Cancel.
QString AskOpenFileName(QWidget* parent, const QString& title, const QString& filter);
using OpenFileHook = std::function<QString(const QString& title)>;
// Chooses the file instead of the dialog (tests); an empty hook restores it.
void SetOpenFileHook(OpenFileHook hook);

// A modal folder browser with `title`, `current` preselected: the chosen
// folder, empty on Cancel.
QString AskFolder(QWidget* parent, const QString& title, const QString& current);
using FolderHook = std::function<QString(const QString& title, const QString& current)>;
// Chooses the folder instead of the browser (tests); an empty hook restores it.
void SetFolderHook(FolderHook hook);

// The same boxes and choosers opened without an event loop of their own:
// each returns at once and calls back on the UI thread once answered (at
// once when a hook answers). Used from anything the window handles, so that
// nothing it handles later runs inside an earlier handler.
void Tell(QWidget* parent, const QString& text, const QString& caption = QString(),
          MsgIcon icon = MsgIcon::Warning);
void AskOkCancelThen(QWidget* parent, const QString& text, const QString& caption,
                     std::function<void(bool ok)> answered);
void AskSaveFileNameThen(QWidget* parent, const QString& filter, std::function<void(const QString& path)> chosen);
void AskFolderThen(QWidget* parent, const QString& title, const QString& current,
                   std::function<void(const QString& folder)> chosen);
// Yes and No, No preselected; answered by the question hook when one is set.
void AskYesNoThen(QWidget* parent, const QString& text, const QString& caption,
                  std::function<void(bool yes)> answered);
// An existing file; answered by the open-file hook when one is set. Empty
// on Cancel.
void AskOpenFileNameThen(QWidget* parent, const QString& title, const QString& filter,
                         std::function<void(const QString& path)> chosen);

}  // namespace zm
