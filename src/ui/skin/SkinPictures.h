// The project's own pictures, drawn as SVG in the resources (":/skin/NAME.svg")
// and rendered at the size asked for; a user's UI/NAME.bmp replaces a
// button strip or the background.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

namespace zm {

// The built-in picture NAME rendered at `size` (a null pixmap for an
// unknown name).
QPixmap BuiltInPicture(const QString& name, QSize size);
// The four state pictures of the button NAME (normal, over, pressed,
// disabled), each `size`; from the user's UI/NAME.bmp when that file holds
// a readable strip of four or five pictures, else built-in. `*fromUser`
// tells which.
bool ButtonStrip(const QString& name, QSize size, QPixmap out[4], bool* fromUser);
// The window background: the user's UI/bg.bmp when readable, else built-in,
// drawn into `size` as nine parts.
QPixmap Background(QSize size);

}  // namespace zm
