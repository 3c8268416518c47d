#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

class QTcpServer;

// An HTTP proxy for tests that opens CONNECT tunnels, on 127.0.0.1 at an ephemeral port, on a thread of
// its own (so it serves while the test's thread is blocked). It resolves only the host names it is
// given, each to an address on 127.0.0.1, so that a client reaches them through it alone; any other
// target is refused as a proxy refuses a host it cannot find (404). When refusing, it answers every
// CONNECT with 403. Every CONNECT target ("host:port") is recorded.
class FixtureConnectProxy
{
public:
    explicit FixtureConnectProxy(QHash<QString, QString> hosts); // name -> an address on 127.0.0.1
    ~FixtureConnectProxy();
    FixtureConnectProxy(const FixtureConnectProxy &) = delete;
    FixtureConnectProxy &operator=(const FixtureConnectProxy &) = delete;

    quint16 port() const { return m_port; }
    QString url() const; // http://127.0.0.1:<port>, as https_proxy names it

    void setRefusing(bool refusing);
    QStringList targets() const;
    int tunnelsOpened() const;

    struct Worker;

private:
    const QHash<QString, QString> m_hosts;
    QThread m_thread;
    std::unique_ptr<Worker> m_worker; // lives on m_thread
    quint16 m_port = 0;

    friend struct Worker;
    mutable QMutex m_mutex; // guards what follows
    bool m_refusing = false;
    QStringList m_targets;
    int m_tunnels = 0;
};

// For as long as it lives, the system names only this proxy, and only for https (https_proxy, which
// Qt's system proxy factory reads through libproxy on Linux), and the application asks the system.
class HttpsProxyOnly
{
public:
    explicit HttpsProxyOnly(const QString &proxyUrl);
    ~HttpsProxyOnly();
    HttpsProxyOnly(const HttpsProxyOnly &) = delete;
    HttpsProxyOnly &operator=(const HttpsProxyOnly &) = delete;

private:
    QHash<QByteArray, QByteArray> m_saved; // the variables that were set, and their values
    bool m_system;
};
