#pragma once

#include "StandinProcess.h"
#include "X11Session.h"

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The real Brevora executable, copied into a folder of its own (its settings and log live beside
// it), started on an X11Session's display, with a stand-in browser that records what it is given.
// Another build of it (one with other addresses) may be named instead.
class ProgramRun
{
public:
    explicit ProgramRun(const X11Session &session, const QString &executable = QStringLiteral(BREVORA_EXE_PATH));
    ~ProgramRun();

    QString folder() const { return m_dir.path(); }
    void writeConfig(const QByteArray &text) const;
    // Runs the program in a private mount namespace where the system's certificate store
    // (/etc/ssl/certs) holds the certificate file given, and nothing else: the program trusts what its
    // system trusts. Before start().
    void setSystemTrustStore(const QString &certificateFile);
    // Whether this machine lets a test do so (root, or unprivileged user namespaces).
    static bool privateTrustStoreWorks();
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
    QString m_trustStore; // a folder holding the certificates to trust, when set
    QStringList m_launcher;
    QMap<QString, QString> m_environment;
};
