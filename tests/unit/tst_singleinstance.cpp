#include "SingleInstance.h"
#include "X11Session.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QtConcurrent>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

const char HoldVariable[] = "TST_SINGLEINSTANCE_HOLD";
#ifdef Q_OS_UNIX
// More than the 1,024 descriptors a process has by default.
constexpr int HeldConnections = 1100;
#else
// Pipes take no descriptors; a slow start-up of each under Wine would make the full number take minutes.
constexpr int HeldConnections = 200;
#endif

// Lets this process have the given number of descriptors open at most (where the system counts them),
// and answers the limit it had.
qint64 setDescriptorLimit(qint64 limit)
{
#ifdef Q_OS_UNIX
    rlimit now = {};
    if (getrlimit(RLIMIT_NOFILE, &now) != 0)
        return -1;
    const qint64 before = qint64(now.rlim_cur);
    now.rlim_cur = rlim_t(qMin<qint64>(limit, qint64(now.rlim_max)));
    setrlimit(RLIMIT_NOFILE, &now);
    return before;
#else
    Q_UNUSED(limit);
    return -1;
#endif
}

// The child's part in the jamming test: connects many times to the server and says nothing, until its
// standard input closes.
int holdConnections(const QString &serverName)
{
    setDescriptorLimit(4 * HeldConnections);
    std::vector<std::unique_ptr<QLocalSocket>> held;
    for (int i = 0; i < HeldConnections; ++i) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(serverName);
        if (socket->waitForConnected(2000))
            held.push_back(std::move(socket));
    }
    std::printf("held %d\n", int(held.size()));
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

} // namespace

// One instance per session: the hand-over from a later start, and locks left behind by runs that are
// gone.
class TestSingleInstance : public QObject
{
    Q_OBJECT

    // A name of this test's own, so no running Brevora and no other test run is met.
    static QString uniqueName()
    {
        static int serial = 0;
        return QStringLiteral("tst_singleinstance-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    }

    // Asks from a worker thread, as a second process would, while this thread serves the first.
    static bool activateFromAnotherThread(const QString &name)
    {
        QFuture<bool> answer = QtConcurrent::run([name] { return SingleInstance(name).activateRunning(5000); });
        // Served from a running event loop, as the program's own.
        QFutureWatcher<bool> watcher;
        QEventLoop loop;
        connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(8000, &loop, &QEventLoop::quit);
        watcher.setFuture(answer);
        loop.exec();
        return answer.isFinished() && answer.result();
    }

    // The lock file a process with the given id would have left: this process's own lock text with
    // the id put in.
    static QByteArray lockTextFor(const QString &path, qint64 pid)
    {
        QLockFile own(path);
        if (!own.tryLock(0))
            return {};
        QFile file(path);
        QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        file.close();
        own.unlock();
        const qsizetype lineEnd = text.indexOf('\n');
        return lineEnd < 0 ? QByteArray() : QByteArray::number(pid) + text.mid(lineEnd);
    }

private slots:
    void secondStartHandsOverToTheFirst()
    {
        const QString name = uniqueName();
        SingleInstance first(name);
        QVERIFY(first.claim());
        QSignalSpy requests(&first, &SingleInstance::activationRequested);
        // The window's answer runs event loops of its own (its lists load, boxes open) while the later
        // start has already gone: the connection must outlive that.
        connect(&first, &SingleInstance::activationRequested, this, [] {
            QElapsedTimer shown;
            shown.start();
            while (shown.elapsed() < 500)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        });

        SingleInstance second(name);
        QVERIFY(!second.claim());
        QVERIFY(activateFromAnotherThread(name));
        QTRY_COMPARE(requests.count(), 1);

        // Every later start is one more request, never a second owner.
        QVERIFY(!SingleInstance(name).claim());
        QVERIFY(activateFromAnotherThread(name));
        QTRY_COMPARE(requests.count(), 2);
    }

    void strangersOnTheSocketAreDropped()
    {
        const QString name = uniqueName();
        SingleInstance first(name);
        QVERIFY(first.claim());
        QSignalSpy requests(&first, &SingleInstance::activationRequested);
        QLocalSocket stranger;
        stranger.connectToServer(first.serverName());
        QVERIFY(stranger.waitForConnected(3000));
        stranger.write("show everything please\n");
        stranger.flush();
        QTRY_COMPARE(stranger.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(requests.count(), 0);
    }

    // Many idle connections (more than the descriptors a process has by default) neither jam the
    // channel nor take the running copy's socket away: a later start still reaches it.
    void idleConnectionsDoNotJamTheChannel()
    {
        const QString name = uniqueName();
        const qint64 limitBefore = setDescriptorLimit(1024); // the usual limit, whatever ctest was given
        const auto restoreLimit = qScopeGuard([limitBefore] {
            if (limitBefore > 0)
                setDescriptorLimit(limitBefore);
        });
        SingleInstance first(name);
        QVERIFY(first.claim());
        QSignalSpy requests(&first, &SingleInstance::activationRequested);

        QProcess jammer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(HoldVariable), first.serverName());
        jammer.setProcessEnvironment(environment);
        jammer.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(jammer.waitForStarted(5000));
        // This thread serves the connections meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(jammer.canReadLine(), 120000);
        const QByteArray held = jammer.readLine().trimmed();
        QVERIFY2(held.startsWith("held "), held.constData());
        QVERIFY2(held.mid(5).toInt() >= HeldConnections - 10, held.constData());

        if (QFileInfo(first.serverName()).isAbsolute())
            QVERIFY(QFileInfo::exists(first.serverName()));
        QVERIFY(activateFromAnotherThread(name));
        QTRY_COMPARE(requests.count(), 1);
        jammer.closeWriteChannel();
        QVERIFY(jammer.waitForFinished(10000));
    }

    // A lock that cannot be read (here a folder in its place) neither stops the program nor makes it
    // wait: it runs at once, without the guard, and has its reason for the user.
    void unreadableLockRunsWithoutTheGuard()
    {
        SingleInstance instance(uniqueName());
        QVERIFY(QDir().mkpath(instance.lockFilePath()));
        const auto removeFolder = qScopeGuard([&instance] { QDir(instance.lockFilePath()).removeRecursively(); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(instance.claim());
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(instance.lockProblem().contains(QDir::toNativeSeparators(instance.lockFilePath())));
    }

    void noInstanceRunningMeansNoHandOver()
    {
        // Nobody listens: a start that found no running instance must not claim to have reached one.
        QVERIFY(!SingleInstance(uniqueName()).activateRunning(300));
    }

    // A lock the lock's own test takes for a live one (here it names this very process, as a process
    // number that came round again would) while nobody answers for it: a start takes it over.
    void unansweredLockIsTakenOver()
    {
        const QString name = uniqueName();
        SingleInstance instance(name);
        const QByteArray text = lockTextFor(instance.lockFilePath(), QCoreApplication::applicationPid());
        QVERIFY(!text.isEmpty());
        QFile lock(instance.lockFilePath());
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(text);
        lock.close();

        QVERIFY(!instance.claim());
        QVERIFY(!instance.activateRunning(300));
        QVERIFY(instance.takeOver());
        // It now answers later starts.
        QSignalSpy requests(&instance, &SingleInstance::activationRequested);
        QVERIFY(activateFromAnotherThread(name));
        QTRY_COMPARE(requests.count(), 1);
    }

    void lockLeftBehind_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("leftoverSocket");
        QTest::addColumn<bool>("claimed");

        // A crashed run leaves its lock and, on Unix, its socket file.
        QTest::newRow("holder has ended") << "ended" << true << true;
        // The process number now belongs to another program.
        QTest::newRow("number reused by another program") << "other program" << false << true;
        // A running holder keeps its lock however long it has held it.
        QTest::newRow("holder running for an hour") << "this process" << false << false;
    }
    void lockLeftBehind()
    {
        QFETCH(QString, holder);
        QFETCH(bool, leftoverSocket);
        QFETCH(bool, claimed);

        const QString name = uniqueName();
        SingleInstance instance(name);
        QProcess other;
        qint64 pid = QCoreApplication::applicationPid();
        if (holder == QLatin1String("ended")) {
            // This test program again, only listing its test functions: it ends at once.
            other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-functions")});
            QVERIFY(other.waitForStarted(5000));
            pid = other.processId();
            QVERIFY(other.waitForFinished(10000));
        } else if (holder == QLatin1String("other program")) {
            // A program of another name that keeps running: the stand-in services on free ports.
            other.start(QStringLiteral(BREVORA_STANDIN_EXE),
                        {QStringLiteral("--ephemeral"), QStringLiteral("--without-messaging")});
            QVERIFY(other.waitForStarted(5000));
            pid = other.processId();
        }
        const QByteArray text = lockTextFor(instance.lockFilePath(), pid);
        QVERIFY(!text.isEmpty());
        QFile lock(instance.lockFilePath());
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(text);
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        lock.close();
        if (leftoverSocket && QFileInfo(instance.serverName()).isAbsolute()) {
            QFile socket(instance.serverName());
            QVERIFY(socket.open(QIODevice::WriteOnly));
        }

        QCOMPARE(instance.claim(), claimed);
        if (claimed) {
            // The lock is ours now, and later starts reach us.
            QFile taken(instance.lockFilePath());
            QVERIFY(taken.open(QIODevice::ReadOnly));
            QCOMPARE(taken.readLine().trimmed(), QByteArray::number(QCoreApplication::applicationPid()));
            QSignalSpy requests(&instance, &SingleInstance::activationRequested);
            QVERIFY(activateFromAnotherThread(name));
            QTRY_COMPARE(requests.count(), 1);
        } else {
            QFile::remove(instance.lockFilePath());
        }
        endProcess(other);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(HoldVariable))
        return holdConnections(qEnvironmentVariable(HoldVariable));
    TestSingleInstance test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_singleinstance.moc"
