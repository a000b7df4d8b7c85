#include "platform/RussianLocale.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace nirt {

void useRussianLocale()
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
    auto* app = QCoreApplication::instance();
    if (!app || app->findChild<QTranslator*>(QStringLiteral("qtbase_ru")))
        return;
    auto* translator = new QTranslator(app);
    translator->setObjectName(QStringLiteral("qtbase_ru"));
    if (translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace nirt
