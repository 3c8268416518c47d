#pragma once

#include <QString>

#include <optional>

// The remembered choices of the configuration window, kept in config.ini in the settings folder, over
// the defaults an administrator may set for every user of the machine in a machine-wide config.ini.
// One shared instance, reached with New and released with Close.
class TUuarioLogin
{
public:
    TUuarioLogin() = default; // plain construction: no field set, no file touched

    static TUuarioLogin *New();
    static void Close();

    void Load();
    void Save();

    // The path of the settings file.
    static QString configPath();
    // The machine-wide file of defaults, which is read and never written: the build's setting, with
    // %ProgramData% taken from the environment; empty when there is none.
    static QString machineConfigPath();
    // Tests: a machine-wide file of their own in place of the build's while it holds one.
    static std::optional<QString> &machineConfigPathForTests();

    const QString &Email() const { return FEmail; }
    void setEmail(const QString &value) { FEmail = value; }
    const QString &Login() const { return FLogin; }
    void setLogin(const QString &value) { FLogin = value; }
    const QString &Nome() const { return FNome; }
    void setNome(const QString &value) { FNome = value; }
    qint32 entidade() const { return FEntidade; }
    void setEntidade(qint32 value) { FEntidade = value; }
    const QString &Estado() const { return FEstado; }
    void setEstado(const QString &value) { FEstado = value; }
    qint32 City() const { return Fcity; }
    void setCity(qint32 value) { Fcity = value; }

private:
    QString FEmail;
    QString FLogin;
    QString FNome;
    qint32 FEntidade = 0;
    QString FEstado;
    qint32 Fcity = 0;
};
