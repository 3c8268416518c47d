#include "UuarioLogin.h"

#include "AppPaths.h"
#include "BuildSettings.h"
#include "IniFile.h"

#include <QDir>

#include <memory>
#include <optional>

namespace {

const QString Section = QStringLiteral("CONFIG");

std::unique_ptr<TUuarioLogin> &instance()
{
    static std::unique_ptr<TUuarioLogin> single;
    return single;
}

} // namespace

TUuarioLogin *TUuarioLogin::New()
{
    if (!instance())
        instance() = std::make_unique<TUuarioLogin>();
    return instance().get();
}

void TUuarioLogin::Close()
{
    // Empty the shared reference before the instance goes, so nothing can reach a half-destroyed one.
    std::unique_ptr<TUuarioLogin> leaving = std::move(instance());
    leaving.reset();
}

QString TUuarioLogin::configPath()
{
    return QDir(settingsFolder()).filePath(QStringLiteral("config.ini"));
}

QString TUuarioLogin::machineConfigPath()
{
    if (machineConfigPathForTests())
        return *machineConfigPathForTests();
    return QDir::cleanPath(withProgramData(BuildSettings::machineConfig()));
}

std::optional<QString> &TUuarioLogin::machineConfigPathForTests()
{
    static std::optional<QString> path;
    return path;
}

void TUuarioLogin::Load()
{
    // What the administrator set for every user of the machine is the default of each key; the user's
    // own file wins where it holds the key. The machine-wide file is only read.
    const QString machinePath = machineConfigPath();
    const IniFile machine(machinePath);
    const IniFile own(configPath());
    const auto text = [&](const QString &key) {
        const QString preset = machinePath.isEmpty() ? QString() : machine.readString(Section, key, QString());
        return own.readString(Section, key, preset);
    };
    const auto number = [&](const QString &key) {
        const qint32 preset = machinePath.isEmpty() ? 0 : machine.readInteger(Section, key, 0);
        return own.readInteger(Section, key, preset);
    };
    FLogin = text(QStringLiteral("LOGIN"));
    FEstado = text(QStringLiteral("ESTADO"));
    Fcity = number(QStringLiteral("CITY"));
    FEntidade = number(QStringLiteral("ENTIDADE"));
}

void TUuarioLogin::Save()
{
    // One replace of the whole file: a crash in the middle leaves the old choice or the new one, never
    // a mix of both. All four keys go into the user's own file, also those that came from the
    // machine-wide one.
    IniFile(configPath())
        .update(Section, {{QStringLiteral("LOGIN"), FLogin},
                          {QStringLiteral("ESTADO"), FEstado},
                          {QStringLiteral("CITY"), QString::number(Fcity)},
                          {QStringLiteral("ENTIDADE"), QString::number(FEntidade)},
                          {QStringLiteral("EMAIL"), std::nullopt},
                          {QStringLiteral("NOME"), std::nullopt}});
}
