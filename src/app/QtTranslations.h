#pragma once

#include <QLocale>

class QTranslator;

// The language every text of Varnel is written in.
QLocale interfaceLanguage();

// Loads Qt's own translations (standard buttons, the file dialog, Qt Multimedia's messages) for
// `language` from where Qt keeps them, so the dialogs Qt builds speak the interface's language
// too. False when they are not installed (Debian: qt6-translations-l10n); Qt then stays English.
bool loadQtTranslations(QTranslator &translator, const QLocale &language);
