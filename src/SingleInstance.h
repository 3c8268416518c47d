#pragma once

#include <QList>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QTimer;
class QLocalSocket;

// One running Brevora per user and session. The first start holds a lock file and listens on a local
// socket; a later start finds the lock held, asks the running one to come forward and ends. A lock
// left by a crashed run names a process that no longer exists and is taken over. A lock that cannot be
// taken or read at all does not stop the program: it runs without the guard, and says so. The channel
// cannot be jammed: connections that say nothing are closed after a moment, only a few are held at a
// time, and the socket is put back should the system's listener ever go.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // Programs of another name (tests) never meet a running Brevora.
    explicit SingleInstance(const QString &name = QStringLiteral("Brevora"), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the session's lock and starts listening. False when another live instance holds it.
    // A lock that cannot be made or read at all (no runtime folder, a folder or another user's file in
    // its place) does not stop the program either: see lockProblem().
    bool claim();
    // After a claim that failed and a holder that did not answer: takes the lock of a run that ended.
    bool takeOver();
    // After a takeOver() that failed too: the program runs all the same, without the guard.
    void runUnguarded();

    // Why the program runs without the one-instance guard, for the user; empty while it has it.
    QString lockProblem() const { return m_lockProblem; }

    // Connections that have not sent their request by then are closed; only this many are held.
    static constexpr int IdleConnectionMs = 3000;
    static constexpr int MaxConnections = 16;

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
    void keepListening();
    void noteLockProblem();

    QString m_lockPath;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    QTimer *m_listenCheck = nullptr;     // owned by m_server; runs after connections came
    QList<QLocalSocket *> m_connections; // oldest first
    QString m_lockProblem;
};
