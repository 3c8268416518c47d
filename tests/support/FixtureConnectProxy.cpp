#include "FixtureConnectProxy.h"

#include <QMetaObject>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

struct FixtureConnectProxy::Worker : QObject
{
    explicit Worker(FixtureConnectProxy &owner) : proxy(owner) {}

    FixtureConnectProxy &proxy;
    QTcpServer server{this}; // a child, so that it moves to the thread with the worker

    quint16 listen()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = server.nextPendingConnection())
                serve(client);
        });
        return server.listen(QHostAddress::LocalHost) ? server.serverPort() : 0;
    }

    void serve(QTcpSocket *client)
    {
        client->setParent(this);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, client, [this, client] {
            if (client->property("tunnel").toBool())
                return;
            QByteArray head = client->property("head").toByteArray() + client->readAll();
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end < 0) {
                client->setProperty("head", head);
                return;
            }
            client->setProperty("tunnel", true);
            const QByteArray rest = head.mid(end + 4);
            const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
            const QByteArray target = words.value(1);
            bool refusing;
            {
                const QMutexLocker lock(&proxy.m_mutex);
                proxy.m_targets.append(QString::fromLatin1(target));
                refusing = proxy.m_refusing;
            }
            const qsizetype colon = target.lastIndexOf(':');
            const QString host = QString::fromLatin1(target.left(colon)).toLower();
            const quint16 port = target.mid(colon + 1).toUShort();
            if (words.value(0) != "CONNECT" || refusing) {
                refuse(client, "403 Forbidden");
                return;
            }
            if (!proxy.m_hosts.contains(host) || colon < 0 || port == 0) {
                refuse(client, "404 Not Found");
                return;
            }
            tunnel(client, proxy.m_hosts.value(host), port, rest);
        });
    }

    static void refuse(QTcpSocket *client, const QByteArray &status)
    {
        client->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
    }

    void tunnel(QTcpSocket *client, const QString &address, quint16 port, const QByteArray &early)
    {
        auto *upstream = new QTcpSocket(client); // goes with the client's connection
        const QPointer<QTcpSocket> guard(client);
        connect(upstream, &QTcpSocket::connected, client, [this, client, upstream, early] {
            {
                const QMutexLocker lock(&proxy.m_mutex);
                ++proxy.m_tunnels;
            }
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            if (!early.isEmpty())
                upstream->write(early);
            connect(client, &QTcpSocket::readyRead, upstream,
                    [client, upstream] { upstream->write(client->readAll()); });
            connect(upstream, &QTcpSocket::readyRead, client,
                    [client, upstream] { client->write(upstream->readAll()); });
            if (client->bytesAvailable() > 0)
                upstream->write(client->readAll());
        });
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(upstream, &QTcpSocket::errorOccurred, client, [client, upstream] {
            if (upstream->state() != QAbstractSocket::ConnectedState)
                refuse(client, "502 Bad Gateway");
        });
        connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
        upstream->connectToHost(address, port);
    }
};

FixtureConnectProxy::FixtureConnectProxy(QHash<QString, QString> hosts)
    : m_hosts(std::move(hosts)), m_worker(std::make_unique<Worker>(*this))
{
    m_thread.setObjectName(QStringLiteral("FixtureConnectProxy"));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_worker.get(), [this] { m_port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
}

FixtureConnectProxy::~FixtureConnectProxy()
{
    // Its sockets go on their own thread.
    Worker *worker = m_worker.release();
    QMetaObject::invokeMethod(
        worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString FixtureConnectProxy::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FixtureConnectProxy::setRefusing(bool refusing)
{
    const QMutexLocker lock(&m_mutex);
    m_refusing = refusing;
}

QStringList FixtureConnectProxy::targets() const
{
    const QMutexLocker lock(&m_mutex);
    return m_targets;
}

int FixtureConnectProxy::tunnelsOpened() const
{
    const QMutexLocker lock(&m_mutex);
    return m_tunnels;
}

namespace {

const char *const ProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                      "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

} // namespace

HttpsProxyOnly::HttpsProxyOnly(const QString &proxyUrl) : m_system(QNetworkProxyFactory::usesSystemConfiguration())
{
    for (const char *name : ProxyVariables) {
        if (qEnvironmentVariableIsSet(name))
            m_saved.insert(name, qgetenv(name));
        qunsetenv(name);
    }
    qputenv("https_proxy", proxyUrl.toLatin1());
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

HttpsProxyOnly::~HttpsProxyOnly()
{
    QNetworkProxyFactory::setUseSystemConfiguration(m_system);
    for (const char *name : ProxyVariables) {
        qunsetenv(name);
        if (m_saved.contains(name))
            qputenv(name, m_saved.value(name));
    }
}
