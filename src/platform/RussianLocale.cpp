/*
 * Makes the Russian locale the process default and installs Qt's own Russian translation at most
 * once. Also formats a date and time the way the Russian locale writes them.
 */
#include "platform/RussianLocale.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace nirt {

void useRussianLocale()
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
    auto* app = QCoreApplication::instance();
    // A translator already named "qtbase_ru" means an earlier call installed it, so a repeat call
    // stops here; without an application object only the default locale changes.
    if (!app || app->findChild<QTranslator*>(QStringLiteral("qtbase_ru")))
        return;
    auto* translator = new QTranslator(app);
    translator->setObjectName(QStringLiteral("qtbase_ru"));
    // When the translation file cannot be loaded, the translator is deleted and Qt's own texts
    // stay untranslated.
    if (translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

QString RussianDateTimeText(const QDateTime& moment)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QString date = russian.toString(moment.date(), russian.dateFormat(QLocale::ShortFormat));
    // QTime(0, 0) carries zero seconds and milliseconds, so 00:00:00.500 is not midnight and still
    // gets its time.
    if (moment.time() == QTime(0, 0))
        return date;
    return date + QLatin1Char(' ') + russian.toString(moment.time(), QStringLiteral("HH:mm:ss"));
}

} // namespace nirt
