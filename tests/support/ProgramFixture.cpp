#include "ProgramFixture.h"

#include "AppPaths.h"
#include "Resources.h"

#include <QFile>

ProgramFixture::ProgramFixture(StandinOptions options) : standin(std::make_unique<StandinServices>(std::move(options)))
{
    initBrevoraResources();
    setExecutableFolderForTests(folder.path());
    setExecutablePathForTests(QStringLiteral(BREVORA_EXE_PATH));
    // Never the real user's configuration folder.
    setUserConfigFolderForTests(folder.filePath(QStringLiteral("home/.config/Brevora")));

    // The saving members of the fixture are initialized before this body runs, so they hold the
    // table as it was and put it back after the destructor's body.
    TEndpoints &table = endpointsForTests();
    table.GatewayUrl = standin->gatewayUrl().toString();
    table.GatewayUrlDev = standin->gatewayUrl(true).toString();
    table.DocumentsUrl = standin->documentsUrl().toString();
    table.DocumentsUrlDev = standin->documentsUrl(true).toString();
    table.MessagingUrl = standin->messagingUrl().toString();
    table.MessagingUrlDev = standin->messagingUrl(true).toString();
    table.WebAppUrl = standin->webappUrl().toString();
    table.WebAppUrlDev = standin->webappUrl(true).toString();
    table.MachineCheckUrl = standin->machineCheckUrl().toString();
    table.MarkerFile = folder.filePath(QStringLiteral("no-marker/LM.INI"));

    Dialogs::setHandlerForTests([this](Dialogs::Kind kind, const QString &title, const QString &text) {
        boxes.append(Box{kind, title, text});
    });
}

ProgramFixture::~ProgramFixture()
{
    // The handler captured this fixture and appends to its boxes, so it has to go before they do.
    Dialogs::setHandlerForTests({});
    setExecutableFolderForTests(QString());
    setExecutablePathForTests(QString());
    setUserConfigFolderForTests(QString());
}

QString ProgramFixture::configPath() const
{
    return folder.filePath(QStringLiteral("config.ini"));
}

void ProgramFixture::writeConfig(const QByteArray &text) const
{
    QFile file(configPath());
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

QByteArray ProgramFixture::readConfig() const
{
    QFile file(configPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void ProgramFixture::writeSettings(const QString &login, const QString &estado, int city, int entidade) const
{
    // For example, ("ana", "SP", 7, 3) gives LOGIN=ana, ESTADO=SP, CITY=7 and ENTIDADE=3.
    writeConfig(QStringLiteral("[CONFIG]\nLOGIN=%1\nESTADO=%2\nCITY=%3\nENTIDADE=%4\n")
                    .arg(login, estado)
                    .arg(city)
                    .arg(entidade)
                    .toUtf8());
}

QString ProgramFixture::logPath() const
{
    return folder.filePath(QStringLiteral("Brevora.log"));
}
