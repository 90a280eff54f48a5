#include "app/QtTranslations.h"

#include <QLibraryInfo>
#include <QTranslator>

QLocale interfaceLanguage()
{
    return QLocale(QLocale::Italian, QLocale::Italy);
}

bool loadQtTranslations(QTranslator &translator, const QLocale &language)
{
    // "qt_<lang>" is the catalogue that pulls in every Qt module's own file.
    return translator.load(language, QStringLiteral("qt"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}
