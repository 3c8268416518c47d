#pragma once

#include "X11Session.h"

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The stand-in services as a child process on the addresses the program is built with.
class StandinProcess
{
public:
    explicit StandinProcess(const QStringList &extraArguments = {});
    ~StandinProcess();

    bool isRunning() const;
    QString errorString() const { return m_error; }
    void stop();
    // Runs "brevora-standin <arguments>" (a command such as add-document) and answers its exit code.
    static int command(const QStringList &arguments);

private:
    std::unique_ptr<QProcess> m_process;
    QTemporaryDir m_dir;
    QString m_error;
};

// The real Brevora executable, copied into a folder of its own (its settings and log live beside
// it), started on an X11Session's display, with a stand-in browser that records what it is given.
class ProgramRun
{
public:
    explicit ProgramRun(const X11Session &session);
    ~ProgramRun();

    QString folder() const { return m_dir.path(); }
    void writeConfig(const QByteArray &text) const;
    // A command the program is started through (for example one that runs it as another user).
    void setLauncher(const QStringList &command) { m_launcher = command; }
    // A variable of the program's environment; an empty value removes it.
    void setEnvironmentValue(const QString &name, const QString &value) { m_environment[name] = value; }
    bool start();
    bool isRunning() const;
    // Waits for the program to end by itself; answers whether it did.
    bool waitForExit(int timeoutMs);
    int exitCode() const; // after the program ended by itself
    void stop();
    // Ends the program at once, as a crash would.
    void kill();
    qint64 processId() const;
    QString output() const;

    // Every address handed to the browser, in order.
    QStringList browserCalls() const;
    QByteArray log() const; // Brevora.log, empty when absent

private:
    const X11Session &m_session;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QStringList m_launcher;
    QMap<QString, QString> m_environment;
};
