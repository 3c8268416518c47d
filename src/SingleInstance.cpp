#include "SingleInstance.h"

#include "UserSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace {

const QByteArray ActivateRequest = QByteArrayLiteral("activate\n");
const QByteArray ActivateAnswer = QByteArrayLiteral("ok\n");

} // namespace

SingleInstance::SingleInstance(const QString &name, QObject *parent) : QObject(parent)
{
    const QString sessionName = name + QLatin1Char('-') + UserSession::key();
    m_lockPath = QDir(UserSession::runtimeFolder()).filePath(sessionName + QStringLiteral(".lock"));
    m_serverName = UserSession::localServerName(sessionName);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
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
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() == QLockFile::LockFailedError)
            return false;
        qWarning("Brevora: no lock file at %s; running without the one-instance guard", qPrintable(m_lockPath));
    }

    listen();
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

void SingleInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // With the lock ours, a socket still there was left by a run that crashed.
    QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName))
        qWarning("Brevora: cannot listen on %s: %s", qPrintable(m_serverName), qPrintable(m_server->errorString()));
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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
    QLocalSocket socket;
    // The running instance may hold the lock without listening yet: it is just starting.
    for (;;) {
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(remaining()))
            break;
        socket.abort();
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
    socket.write(ActivateRequest);
    if (!socket.waitForBytesWritten(remaining()))
        return false;
    // The answer tells that the request was read. An instance busy with a slow request answers late;
    // the request then waits for it in the connection, so it counts as handed over all the same.
    while (!socket.canReadLine() && socket.waitForReadyRead(remaining())) {
    }
    return true;
}
