// Hostile servers against the program, in-process, with numbers to read (see hostile.sh):
//   flood  bursts of messaging frames against a document API that answers in 1 s: summary requests per
//          burst, how long the ping in the burst waited for its pong, the longest main-thread stall;
//   drip   a document API that sends its answer a byte at a time: how long the check held the main
//          thread, and what the user was told.
// Both print the peak RSS of the process. The program's own code runs as shipped: the main window, its
// check, the socket client and the REST client, with the endpoint table pointed at loopback fixtures.

#include "ErrorHandler.h"
#include "FixtureHttpServer.h"
#include "FixtureWsServer.h"
#include "Main.h"
#include "ProgramFixture.h"
#include "RestClient.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// The longest time the main thread went without running its event loop, seen by a 10 ms timer.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start();
        reset();
    }
    void reset()
    {
        m_longest = 0;
        m_clock.start();
    }
    qint64 longestMs() const { return qMax(m_longest, m_clock.elapsed()); }

private:
    void tick()
    {
        m_longest = qMax(m_longest, m_clock.elapsed());
        m_clock.start();
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// The messaging fixture on a thread of its own, so that it reads the program's pong when it is sent,
// even while the program's main thread is busy with a check.
class MessagingOnThread
{
public:
    MessagingOnThread()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        run([this] {
            m_server = std::make_unique<FixtureWsServer>();
            m_server->listen();
            m_url = m_server->url();
            QObject::connect(m_server.get(), &FixtureWsServer::frameReceived, m_server.get(),
                             [this](const QString &text) {
                                 if (text == QLatin1String("pong") && m_pongAtMs < 0)
                                     m_pongAtMs = m_clock.elapsed();
                                 ++m_frames;
                             });
        });
    }
    ~MessagingOnThread()
    {
        run([this] { m_server.reset(); });
        m_thread.quit();
        m_thread.wait();
    }

    QString url() const { return m_url; }
    int frames() const { return m_frames; }
    // Sends the frames, and starts the clock for the pong.
    void send(const QStringList &texts)
    {
        m_pongAtMs = -1;
        m_clock.start();
        run([this, texts] {
            for (const QString &text : texts)
                m_server->sendText(text);
        });
    }
    qint64 pongAtMs() const { return m_pongAtMs; }

private:
    template<typename Call>
    void run(Call call)
    {
        QMetaObject::invokeMethod(&m_context, call, Qt::BlockingQueuedConnection);
    }

    QThread m_thread;
    QObject m_context;
    std::unique_ptr<FixtureWsServer> m_server;
    QString m_url;
    std::atomic<int> m_frames{0};
    std::atomic<qint64> m_pongAtMs{-1};
    QElapsedTimer m_clock;
};

long peakRssMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024; // kilobytes on Linux
}

// Runs the event loop until the document API has had no new request for quietMs.
void settle(const FixtureHttpServer &documents, TFrmProtocoloNotificacoes &window, int quietMs)
{
    int seen = -1;
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < quietMs || window.check()->socketCheckPending()) {
        QTest::qWait(50);
        if (documents.requestCount() != seen) {
            seen = documents.requestCount();
            quiet.start();
        }
    }
}

int flood(FixtureHttpServer &documents)
{
    constexpr int Bursts = 3;
    constexpr int Frames = 40;
    FixtureHttpServer::Answer slow;
    slow.body = "{\"total\":0}";
    slow.delayMs = 1000;
    documents.setAnswer(QStringLiteral("/api/v1/notification"), slow);
    MessagingOnThread messaging;
    endpointsForTests().MessagingUrl = messaging.url();

    TFrmProtocoloNotificacoes window;
    guarded([&] { window.TimerShowMessageTimer(); }); // first check: summary, then connect and log in
    if (!QTest::qWaitFor([&] { return messaging.frames() >= 1; }, 15000)) {
        std::printf("flood: the program did not log in to the messaging fixture\n");
        return 1;
    }
    std::printf("flood: %d bursts of %d frames and a \"ping\", document API answering in %d ms\n", Bursts, Frames,
                slow.delayMs);
    StallMeter meter;
    int mostRequests = 0;
    qint64 longestStall = 0;
    qint64 longestPong = 0;
    for (int burst = 1; burst <= Bursts; ++burst) {
        settle(documents, window, 1500);
        documents.clearRequests();
        meter.reset();
        QStringList frames;
        for (int i = 0; i < Frames; ++i)
            frames << QStringLiteral("{\"type\":\"tmPublic\",\"message\":\"Novo documento %1\"}").arg(i);
        frames << QStringLiteral("ping");
        messaging.send(frames);
        const bool answered = QTest::qWaitFor([&] { return messaging.pongAtMs() >= 0; }, 120000);
        settle(documents, window, 3000);
        const qint64 stall = meter.longestMs();
        const qint64 pong = answered ? messaging.pongAtMs() : -1;
        std::printf("  burst %d: summary requests %d, pong after %s, longest main-thread stall %lld ms\n", burst,
                    documents.requestCount(), pong >= 0 ? qPrintable(QStringLiteral("%1 ms").arg(pong)) : "never",
                    stall);
        mostRequests = qMax(mostRequests, documents.requestCount());
        longestStall = qMax(longestStall, stall);
        longestPong = qMax(longestPong, pong);
    }
    std::printf("  requests per burst (most): %d\n", mostRequests);
    std::printf("  pong to the burst's ping (slowest): %lld ms\n", longestPong);
    std::printf("  longest main-thread stall: %.1f s\n", double(longestStall) / 1000.0);
    std::printf("  peak RSS: %ld MB\n", peakRssMegabytes());
    return 0;
}

int drip(ProgramFixture &fx, FixtureHttpServer &documents, bool quick)
{
    const int everyMs = quick ? 500 : 5000;
    documents.drip(QStringLiteral("/api/v1/notification"), QByteArray(200, ' ') + "{\"total\":0}", everyMs);
    std::printf("drip: a document API that sends one byte of its answer every %d ms; request bound %d ms\n", everyMs,
                RestClient::timeoutMs());

    TFrmProtocoloNotificacoes window;
    StallMeter meter;
    QElapsedTimer clock;
    clock.start();
    guarded([&] { window.TimerShowMessageTimer(); });
    const qint64 checkMs = clock.elapsed();
    QTest::qWait(100);
    std::printf("  requests per check: %d\n", documents.requestCount());
    std::printf("  the check took %.1f s; the user was told: %s\n", double(checkMs) / 1000.0,
                fx.boxes.isEmpty() ? "nothing"
                                   : qPrintable(QLatin1Char('"') + fx.boxes.first().text + QLatin1Char('"')));
    std::printf("  longest main-thread stall: %.1f s\n", double(meter.longestMs()) / 1000.0);
    std::printf("  peak RSS: %ld MB\n", peakRssMegabytes());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {}); // numbers only
    const QStringList args = app.arguments();
    const QString which = args.value(1);
    const bool quick = args.contains(QStringLiteral("--quick"));
    if (which != QLatin1String("flood") && which != QLatin1String("drip")) {
        std::fprintf(stderr, "usage: %s flood|drip [--quick]\n", argv[0]);
        return 2;
    }
    if (quick)
        RestClient::setTimeoutForTests(3000);

    ProgramFixture fx; // a folder for config.ini, the stand-in for the other roles, boxes recorded
    fx.writeSettings(QStringLiteral("demo"), QStringLiteral("SP"), 3550308, 1001);
    FixtureHttpServer documents;
    endpointsForTests().DocumentsUrl = documents.url(QStringLiteral("/"));
    TFrmProtocoloNotificacoes::timingsForTests().firstTickMs = 3600000; // the bench runs the checks itself

    return which == QLatin1String("flood") ? flood(documents) : drip(fx, documents, quick);
}
