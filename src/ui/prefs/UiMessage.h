// Message boxes of the window. Tests replace the modal box by a hook that
// records what would have been shown.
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

}  // namespace zm
