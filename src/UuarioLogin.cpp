#include "UuarioLogin.h"

#include "AppPaths.h"
#include "IniFile.h"

#include <QDir>

#include <memory>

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

void TUuarioLogin::Load()
{
    const IniFile ini(configPath());
    FLogin = ini.readString(Section, QStringLiteral("LOGIN"), QString());
    FEstado = ini.readString(Section, QStringLiteral("ESTADO"), QString());
    Fcity = ini.readInteger(Section, QStringLiteral("CITY"), 0);
    FEntidade = ini.readInteger(Section, QStringLiteral("ENTIDADE"), 0);
}

void TUuarioLogin::Save()
{
    // One replace of the whole file: a crash in the middle leaves the old choice or the new one, never
    // a mix of both.
    IniFile(configPath())
        .update(Section, {{QStringLiteral("LOGIN"), FLogin},
                          {QStringLiteral("ESTADO"), FEstado},
                          {QStringLiteral("CITY"), QString::number(Fcity)},
                          {QStringLiteral("ENTIDADE"), QString::number(FEntidade)},
                          {QStringLiteral("EMAIL"), std::nullopt},
                          {QStringLiteral("NOME"), std::nullopt}});
}
