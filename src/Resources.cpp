/*
 * Registers the compiled-in resources on first need, builds the icon from them, and installs Qt's
 * Brazilian translation from the first folder that has it.
 */
#include "Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <QtGlobal>

#include <memory>

// Q_INIT_RESOURCE declares a function, so this must stay outside any namespace.
static void initOnce()
{
    Q_INIT_RESOURCE(brevora);
    Q_INIT_RESOURCE(config);
}

void initBrevoraResources()
{
    // The static's initializer runs once, even with concurrent first calls; the comma expression
    // turns the void call into a value.
    static const bool done = (initOnce(), true);
    Q_UNUSED(done);
}

QIcon applicationIcon()
{
    initBrevoraResources();
    return QIcon(QStringLiteral(":/images/clipboard.svg"));
}

bool loadQtTranslation()
{
    // One translator for the application's life; a second call finds it installed already.
    static QPointer<QTranslator> installed;
    // The QPointer becomes null when the application deletes the translator, so a later
    // application loads it afresh.
    if (installed)
        return true;
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    const QLocale brazilian(QLocale::Portuguese, QLocale::Brazil);
    const QString folders[] = {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString &folder : folders) {
        if (translator->load(brazilian, QStringLiteral("qtbase"), QStringLiteral("_"), folder)
            && QCoreApplication::installTranslator(translator.get())) {
            installed = translator.release(); // the application owns it
            return true;
        }
    }
    return false;
}
