#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// One running Brevora per user session. The first start holds a lock file and listens on a local
// socket; a later start finds the lock held, asks the running one to come forward and ends. A lock
// left by a crashed run names a process that no longer exists and is taken over.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // Programs of another name (tests) never meet a running Brevora.
    explicit SingleInstance(const QString &name = QStringLiteral("Brevora"), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the session's lock and starts listening. False when another live instance holds it.
    // A lock that cannot be made at all (no runtime folder) does not stop the program either.
    bool claim();
    // After a claim that failed and a holder that did not answer: takes the lock of a run that ended.
    bool takeOver();

    // From a later start: asks the running instance to bring its window forward. Answers whether the
    // request reached it within the time given (it may be busy starting up).
    bool activateRunning(int timeoutMs = 10000);

    QString lockFilePath() const { return m_lockPath; }
    QString serverName() const { return m_serverName; }

signals:
    // A later start asked for the window.
    void activationRequested();

private:
    void listen();
    void onNewConnection();

    QString m_lockPath;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
