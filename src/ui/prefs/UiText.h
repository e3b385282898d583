// The interface texts by string number, in the user's language through
// Qt's translation system; English is the source.
#pragma once

#include <QString>

class QCoreApplication;

namespace zm {

// The text with string number `id`; an unknown number gives "#<id>".
QString UiText(int id);
// Loads the translation for the user's locale into `app` (once, at start).
// True when one was found (English needs none).
bool InstallTranslations(QCoreApplication& app);

}  // namespace zm
