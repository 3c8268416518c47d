#include "SingleInstance.h"

#include "UserSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

namespace {

const QByteArray ActivateRequest = QByteArrayLiteral("activate\n");
const QByteArray ActivateAnswer = QByteArrayLiteral("ok\n");

// The system's listener closes itself, socket file and all, when accepting fails (no descriptors left),
// and would leave later starts nobody to reach. That happens in a flood of connections, so the listener
// is looked at this long after the latest one came, not on a clock: a program that sits in the tray
// must not wake up for nothing.
constexpr int ListenCheckMs = 2000;

} // namespace

SingleInstance::SingleInstance(const QString &name, QObject *parent) : QObject(parent)
{
    // The user in the names as well as the session: another user's copy in the same session (a
    // "run as" on Windows) must neither hold this user's lock nor answer for it.
    const QString sessionName =
        name + QLatin1Char('-') + UserSession::userKey() + QLatin1Char('-') + UserSession::key();
    m_lockPath = QDir(UserSession::runtimeFolder()).filePath(sessionName + QStringLiteral(".lock"));
    m_serverName = UserSession::localServerName(sessionName);
}

SingleInstance::~SingleInstance()
{
    // Before the list of connections goes: the server takes its connections with it.
    m_server.reset();
    if (m_lock)
        m_lock->unlock();
}

bool SingleInstance::claim()
{
    QDir().mkpath(QFileInfo(m_lockPath).path());
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // A lock is stale only when the process it names is gone: never by its age, for the first
    // instance keeps it for as long as it runs.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        listen();
        return true;
    }
    if (m_lock->error() == QLockFile::LockFailedError) {
        // Held: by whom is read from it. A lock just being made may be empty for a moment.
        for (int attempt = 0; attempt < 10; ++attempt) {
            qint64 pid = 0;
            QString host;
            QString application;
            if (m_lock->getLockInfo(&pid, &host, &application))
                return false;
            QThread::msleep(100);
        }
    }
    // No lock can be made, or what holds its place cannot be read (a folder, another user's file).
    noteLockProblem();
    return true;
}

bool SingleInstance::takeOver()
{
    // Only a lock whose holder has ended can be removed (a live holder keeps its file open on Windows).
    if (!m_lock || !m_lock->removeStaleLockFile() || !m_lock->tryLock(0))
        return false;
    listen();
    return true;
}

void SingleInstance::runUnguarded()
{
    noteLockProblem();
}

void SingleInstance::noteLockProblem()
{
    m_lockProblem = QStringLiteral("Não foi possível usar o arquivo de trava \"%1\". O Brevora funciona assim mesmo, "
                                   "mas não poderá evitar que outra cópia dele seja aberta.")
                        .arg(QDir::toNativeSeparators(m_lockPath));
    qWarning("Brevora: cannot use the lock file %s; running without the one-instance guard", qPrintable(m_lockPath));
}

void SingleInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // With the lock ours, a socket still there was left by a run that crashed.
    QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName))
        qWarning("Brevora: cannot listen on %s: %s", qPrintable(m_serverName), qPrintable(m_server->errorString()));
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    m_listenCheck = new QTimer(m_server.get());
    m_listenCheck->setSingleShot(true);
    m_listenCheck->setInterval(ListenCheckMs);
    connect(m_listenCheck, &QTimer::timeout, this, &SingleInstance::keepListening);
}

void SingleInstance::keepListening()
{
    if (!m_server || m_server->isListening())
        return;
    // The lock is still ours, so the name is too. A flood that goes on may close it again: look again.
    QLocalServer::removeServer(m_serverName);
    m_server->listen(m_serverName);
    m_listenCheck->start();
}

void SingleInstance::onNewConnection()
{
    m_listenCheck->start();
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Room for the newcomer: the connection held longest has had its chance.
        while (m_connections.size() >= MaxConnections)
            m_connections.takeFirst()->abort();
        m_connections.append(socket);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_connections.removeOne(socket); });
        QTimer::singleShot(IdleConnectionMs, socket, [socket] {
            if (socket->state() != QLocalSocket::UnconnectedState)
                socket->abort();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > ActivateRequest.size())
                    socket->abort(); // not one of ours
                return;
            }
            const QByteArray line = socket->readLine(ActivateRequest.size() + 1);
            if (line != ActivateRequest) {
                socket->abort();
                return;
            }
            m_connections.removeOne(socket); // answered: no longer counted against the others
            socket->write(ActivateAnswer);
            socket->flush();
            socket->disconnectFromServer();
            // Not from inside the socket's signal: the window's answer runs event loops of its own (its
            // lists load, boxes open), where the connection, closed by then, would be deleted while
            // its signal is still being delivered.
            QMetaObject::invokeMethod(this, &SingleInstance::activationRequested, Qt::QueuedConnection);
        });
    }
}

bool SingleInstance::activateRunning(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const auto remaining = [&deadline] { return int(qMax<qint64>(0, deadline.remainingTime())); };
    // On Windows only the program the user has just started may bring a window forward: the right
    // passes on to the running copy.
    qint64 holder = 0;
    QString host;
    QString application;
    if (!m_lock || !m_lock->getLockInfo(&holder, &host, &application))
        holder = 0;
    UserSession::allowForeground(holder);
    for (;;) {
        QLocalSocket socket;
        // The running instance may hold the lock without listening yet: it is just starting.
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(remaining())) {
            socket.write(ActivateRequest);
            if (socket.waitForBytesWritten(remaining())) {
                while (!socket.canReadLine() && socket.waitForReadyRead(remaining())) {
                }
                // The answer tells that the request was read. An instance busy with a slow request
                // answers late; the request then waits for it in the connection, so it counts as
                // handed over all the same. A connection closed unanswered (the running copy made
                // room for others) is tried again.
                if (socket.canReadLine() || socket.state() == QLocalSocket::ConnectedState)
                    return true;
            }
        }
        socket.abort();
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
}
