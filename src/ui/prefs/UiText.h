// The interface texts by string number, in the user's language through
// Qt's translation system; English is the source.
#pragma once

#include <QString>

class QCoreApplication;
class QLocale;
class QTranslator;

namespace zm {

// The text with string number `id`; an unknown number gives "#<id>".
QString UiText(int id);
// Loads the translation for the user's locale into `app` (once, at start).
// True when one was found (English needs none).
bool InstallTranslations(QCoreApplication& app);
// Loads "zmplay_<locale>.qm" from `folder` and installs it into `app`, which
// owns it. Null when none was found. Remove and delete it to undo.
QTranslator* InstallTranslations(QCoreApplication& app, const QLocale& locale, const QString& folder);

}  // namespace zm
