#include "DisplayText.h"
#include "ErrorHandler.h"
#include "FixtureHttpServer.h"
#include "FixtureWsServer.h"
#include "JsonText.h"
#include "LoopbackHelpers.h"
#include "Main.h"
#include "Notificacao.h"
#include "Pacing.h"
#include "ProgramFixture.h"
#include "libFunctions.h"

#include <QLabel>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

// What the window makes of the notification check (the badge, the popups, the error boxes) and the
// update check, with a scripted document API where the summary's contents matter and the stand-in
// where the whole road is the point. The check itself is tested on its own in tst_notificationcheck.
class TestNotifyCheck : public QObject
{
    Q_OBJECT

    std::unique_ptr<ProgramFixture> fx;
    // Null until a test calls useScriptedDocuments(), so answerSummary() and the request counts
    // may be used after that call and not before.
    std::unique_ptr<FixtureHttpServer> documents;
    // Made by start(). The popups are found among its children, so resetting it destroys them as
    // well.
    std::unique_ptr<TFrmProtocoloNotificacoes> window;
    // Addresses the program asked to open, in order. The opener installed in init() fills the list
    // in place of a real browser.
    QStringList opened;

    // Points the program's document API at a server of the test's own. Called before start(), it
    // catches the first tick too.
    void useScriptedDocuments()
    {
        // The server has to exist before its address can be read, and a second call would replace
        // it along with the answers set on it.
        documents = std::make_unique<FixtureHttpServer>();
        endpointsForTests().DocumentsUrl = documents->url(QStringLiteral("/"));
    }
    // Sets what the summary path answers from now on. A test may call it again between two ticks
    // to change what the server says, as badgeFollowsTheCount does.
    void answerSummary(const QByteArray &body, int status = 200)
    {
        documents->answer(QStringLiteral("/api/v1/notification"), status, body);
    }

    // Starts the program with complete settings; the first tick comes at once.
    void start(const QString &login = QStringLiteral("demo"), int entidade = 1001)
    {
        // The settings are written before the window is built, so the window starts from them. An
        // empty login stands for a program without a saved choice.
        fx->writeSettings(login, QStringLiteral("SP"), 3550308, entidade);
        window = std::make_unique<TFrmProtocoloNotificacoes>();
    }

    // Finds the popups by parentage, not by visibility: a hidden popup still counts and a deleted
    // one does not. pushedDocumentShowsAPopup takes the last one as the newest.
    QList<TFrmNotificacao *> popups() const { return window->findChildren<TFrmNotificacao *>(); }

    // Runs one tick to its end. The tests compare badge, popups and boxes straight after it
    // without waiting, so the request and its result must be over when this returns.
    void tick()
    {
        // guarded() is what lets summaryFailures find a failed check as an error box in the
        // fixture's list, with no exception leaving the test function.
        guarded([this] { window->TimerShowMessageTimer(); });
    }

    // The tooltip's second line names the latest check that read a summary.
    QString checkedAt() const
    {
        const QDateTime last = window->check()->lastSuccess();
        return QStringLiteral("última verificação às ") + last.toString(QStringLiteral("HH:mm"));
    }

private slots:
    void init()
    {
        fx = std::make_unique<ProgramFixture>();
        TFrmProtocoloNotificacoes::timingsForTests().firstTickMs = 3600000; // ticks come from the test
        opened.clear();
        TlibFunctions::openerForTests() = [this](WId, const QString &url, const QString &) { opened.append(url); };
    }

    // Runs after each row, also after one that failed halfway. Resetting a pointer that was never
    // filled does nothing, so tests without a scripted server need no special case.
    void cleanup()
    {
        // The order is the reverse of the making: the window goes while the servers it may still
        // be connected to exist, and the fixture under both goes last.
        window.reset();
        documents.reset();
        fx.reset();
        TlibFunctions::openerForTests() = nullptr;
    }

    void firstTickSetsTooltipAndPeriod()
    {
        TFrmProtocoloNotificacoes::timingsForTests().firstTickMs = 10;
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"total": 0}));
        start();
        QCOMPARE(window->Tray->toolTip(), Dialogs::applicationTitle());
        QTRY_COMPARE(documents->requestCount(), 1);
        QVERIFY(qAbs(window->check()->lastSuccess().secsTo(QDateTime::currentDateTime())) < 60);
        QCOMPARE(window->Tray->toolTip(), QStringLiteral("Notificações do Tramitex\n") + checkedAt());
        QVERIFY(window->TimerShowMessage->interval() >= 150000);
        QVERIFY(window->TimerShowMessage->isActive());
    }

    // The periods keep their 5-minute mean but not the moment of the start: the one after the first
    // check is drawn over a whole period, later ones near 5 minutes, and a wake draws a first period
    // again. Each is the next draw of the program's generator.
    void periodsAreDrawn()
    {
        Pacing::shared() = Pacing(28);
        Pacing reference(28);
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"total": 0}));
        start();
        QCOMPARE(window->TimerShowMessage->interval(), 3600000); // the first tick, as the test set it

        const auto interval = [this] { return std::chrono::milliseconds(window->TimerShowMessage->interval()); };
        tick();
        const std::chrono::milliseconds first = reference.firstPeriod();
        QCOMPARE(interval(), first);
        QVERIFY(first >= std::chrono::minutes(2) + std::chrono::seconds(30) && first <= std::chrono::seconds(450));
        QTRY_VERIFY(window->check()->socket() && window->check()->socket()->connected());
        reference.reconnectWait(); // the new session's first wait, cancelled by its connect
        for (int i = 0; i < 3; ++i) {
            tick();
            const std::chrono::milliseconds later = reference.period();
            QCOMPARE(interval(), later);
            QVERIFY(later >= std::chrono::seconds(270) && later <= std::chrono::seconds(330));
        }

        static_cast<FakeSystemEvents &>(window->check()->systemEvents()).wake();
        QCOMPARE(interval(), reference.firstPeriod());
        QVERIFY(window->TimerShowMessage->remainingTime() > interval().count() - 1000);
        QVERIFY(interval() != first);
    }

    // The image index is the count held between 0 and 10: -4 gives 0, 9 gives 9 and 12 gives 10. A
    // count that is missing or sent as text reads as 0. A popup comes exactly with the positive
    // counts.
    void trayRule_data()
    {
        QTest::addColumn<QByteArray>("summary");
        QTest::addColumn<int>("image");
        QTest::addColumn<bool>("popup");
        QTest::newRow("no total") << QByteArray(JSON_TEXT({"name":"Maria"})) << 0 << false;
        QTest::newRow("total 0") << QByteArray(JSON_TEXT({"total":0})) << 0 << false;
        QTest::newRow("negative") << QByteArray(JSON_TEXT({"total":-4})) << 0 << false;
        QTest::newRow("total as text") << QByteArray(JSON_TEXT({"total":"3"})) << 0 << false;
        QTest::newRow("1") << QByteArray(JSON_TEXT({"total":1})) << 1 << true;
        QTest::newRow("3") << QByteArray(JSON_TEXT({"total":3})) << 3 << true;
        QTest::newRow("9") << QByteArray(JSON_TEXT({"total":9})) << 9 << true;
        QTest::newRow("12") << QByteArray(JSON_TEXT({"total":12})) << 10 << true;
        QTest::newRow("9999999") << QByteArray(JSON_TEXT({"total":9999999})) << 10 << true;
        QTest::newRow("10000000") << QByteArray(JSON_TEXT({"total":10000000})) << 10 << true;
        // 2147483647 is the largest value of a 32-bit int, so adding even one to it on the way to
        // the badge would overflow.
        QTest::newRow("largest count") << QByteArray(JSON_TEXT({"total":2147483647})) << 10 << true;
    }
    void trayRule()
    {
        QFETCH(QByteArray, summary);
        QFETCH(int, image);
        QFETCH(bool, popup);
        useScriptedDocuments();
        answerSummary(summary);
        start();
        tick();
        QCOMPARE(window->trayImageIndex(), image);
        QCOMPARE(popups().size(), popup ? 1 : 0);
        // An odd count is not an error: the rows with no total, a negative one or a text one pass
        // without a box.
        QVERIFY(fx->boxes.isEmpty());
    }

    void badgeFollowsTheCount_data()
    {
        QTest::addColumn<QByteArray>("later");
        QTest::addColumn<int>("image");
        QTest::newRow("read: total 0") << QByteArray(JSON_TEXT({"total":0})) << 0;
        QTest::newRow("no total") << QByteArray(JSON_TEXT({"name":"Maria"})) << 0;
        QTest::newRow("fewer") << QByteArray(JSON_TEXT({"total":2})) << 2;
        QTest::newRow("very many") << QByteArray(JSON_TEXT({"total":10000000})) << 10;
    }
    void badgeFollowsTheCount()
    {
        QFETCH(QByteArray, later);
        QFETCH(int, image);
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"total":3}));
        start();
        tick();
        QCOMPARE(window->trayImageIndex(), 3);
        QCOMPARE(window->Tray->toolTip(), QStringLiteral("Notificações do Tramitex\n")
                                              + window->ImageList.description(3) + QStringLiteral(", ") + checkedAt());

        answerSummary(later);
        tick();
        QTEST(window->trayImageIndex(), "image");
        // The count line of the tooltip goes with the badge.
        const QString tooltip = QStringLiteral("Notificações do Tramitex\n")
                                + (image ? window->ImageList.description(image) + QStringLiteral(", ") : QString())
                                + checkedAt();
        QCOMPARE(window->Tray->toolTip(), tooltip);
    }

    // A field of the wrong JSON type is treated as if it were absent: a name that is an object, a
    // number or true gives way to the login demo. The update line shows when the summary's version
    // is a non-empty text different from 2.0.0.0.
    void popupTexts_data()
    {
        QTest::addColumn<QByteArray>("summary");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("updateLine");
        QTest::addColumn<QString>("url");
        QTest::newRow("everything") << QByteArray(
            JSON_TEXT({"total":3,"name":"Maria Silva","version":"2.0.0.0","urlUpdate":"http://127.0.0.1:9/u"}))
            << QStringLiteral("Olá Maria Silva,") << false << QStringLiteral("http://127.0.0.1:9/u");
        QTest::newRow("no name") << QByteArray(JSON_TEXT({"total":3,"version":"2.0.0.0"}))
                                               << QStringLiteral("Olá demo,") << false << QString();
        // An empty name is still a name, so the login does not take its place and the greeting
        // keeps the gap before the comma.
        QTest::newRow("empty name") << QByteArray(JSON_TEXT({"total":3,"name":"","version":"2.0.0.0"}))
                                                  << QStringLiteral("Olá ,") << false << QString();
        QTest::newRow("name an object") << QByteArray(JSON_TEXT({"total":3,"name":{},"version":"2.0.0.0"}))
                                                                << QStringLiteral("Olá demo,") << false << QString();
        QTest::newRow("name a number") << QByteArray(JSON_TEXT({"total":3,"name":123,"version":"2.0.0.0"}))
                                                     << QStringLiteral("Olá demo,") << false << QString();
        QTest::newRow("name true") << QByteArray(JSON_TEXT({"total":3,"name":true,"version":"2.0.0.0"}))
                                                 << QStringLiteral("Olá demo,") << false << QString();
        // Version and address are read independently: the numeric address becomes empty, while the
        // version "3" still brings up the update line.
        QTest::newRow("address a number") << QByteArray(JSON_TEXT({"total":3,"name":"Ana","version":"3","urlUpdate":7}))
                                                        << QStringLiteral("Olá Ana,") << true << QString();
        QTest::newRow("other version") << QByteArray(JSON_TEXT({"total":3,"name":"Ana","version":"2.0.0.1"}))
                                                     << QStringLiteral("Olá Ana,") << true << QString();
        // Without a version of its own the summary announces none.
        QTest::newRow("no version") << QByteArray(JSON_TEXT({"total":3,"name":"Ana"}))
                                                  << QStringLiteral("Olá Ana,") << false << QString();
        QTest::newRow("empty version") << QByteArray(JSON_TEXT({"total":3,"name":"Ana","version":""}))
                                                     << QStringLiteral("Olá Ana,") << false << QString();
        QTest::newRow("version a number") << QByteArray(JSON_TEXT({"total":3,"name":"Ana","version":3}))
                                                        << QStringLiteral("Olá Ana,") << false << QString();
        // The value differs from the program's own version by a trailing blank alone. The
        // comparison is exact and trims nothing, so this counts as another version.
        QTest::newRow("version in other case") << QByteArray(JSON_TEXT({"total":3,"name":"Ana","version":"2.0.0.0 "}))
                                                             << QStringLiteral("Olá Ana,") << true << QString();
    }
    void popupTexts()
    {
        QFETCH(QByteArray, summary);
        useScriptedDocuments();
        answerSummary(summary);
        start();
        // The rows are written against this version. If the program's number changes, this line
        // fails first and explains the wrong update lines that would follow.
        QCOMPARE(window->version(), QStringLiteral("2.0.0.0"));
        tick();
        QCOMPARE(popups().size(), 1);
        TFrmNotificacao *popup = popups().first();
        QTEST(popup->LblCaption->text(), "caption");
        QCOMPARE(popup->LblMsg->text(),
                 QStringLiteral(
                     "Você possui 3 documento(s) novo(s) em sua caixa de entrada.\r\nClique aqui para visualizar."));
        // isVisibleTo() asks whether the label would show along with its popup, so the result does
        // not hang on the popup being on screen.
        QTEST(popup->lblVersion->isVisibleTo(popup), "updateLine");
        QTEST(popup->URL(), "url");
        QCOMPARE(popup->windowTitle(), QStringLiteral("Notificação"));
        QVERIFY(popup->accessibleDescription().startsWith(QStringLiteral("Você possui 3 documento(s)")));
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->height(), 120);
    }

    // One popup at a time: the checks of a burst put their news into the popup showing, which starts
    // its wait again (what screen readers hear of it: tst_e2e_accessibility).
    void burstKeepsOnePopupUpToDate()
    {
        useScriptedDocuments();
        start();
        const int totals[] = {1, 1, 2, 2, 2, 3, 27, 27};
        QPointer<TFrmNotificacao> first;
        for (const int total : totals) {
            answerSummary(QStringLiteral("{\"total\":%1,\"name\":\"Maria\"}").arg(total).toUtf8());
            tick();
            QCOMPARE(popups().size(), 1);
            if (!first)
                first = popups().first();
            QCOMPARE(popups().first(), first.data());
            QVERIFY(first->isVisible());
            QVERIFY(first->LblMsg->text().startsWith(QStringLiteral("Você possui %1 documento(s)").arg(total)));
            QVERIFY(first->accessibleDescription().startsWith(QStringLiteral("Você possui %1 ").arg(total)));
            // Its wait starts again with each check: without that, less than half would be left.
            QVERIFY(first->Timer1->isActive());
            QVERIFY2(first->Timer1->remainingTime() > first->Timer1->interval() / 2,
                     qPrintable(QString::number(first->Timer1->remainingTime())));
            QCOMPARE(window->trayImageIndex(), total <= 9 ? total : 10);
            if (first->Timer1->interval() != 1000)
                first->Timer1->setInterval(1000); // shorter, for the burst to outlast a wait that goes on
            QTest::qWait(600);                    // the checks of a burst come apart
        }

        // Once it has closed, the next check opens a new one.
        QTRY_VERIFY(!first);
        tick();
        QCOMPARE(popups().size(), 1);
        QVERIFY(popups().first()->isVisible());
    }

    // The box takes the server's "mensagem" when a refusal carries one and ends it with a full
    // stop, so "Usuário bloqueado" becomes "Usuário bloqueado.". Without that field the general
    // communication text stands in, whether the body is HTML, plain text or other JSON.
    void summaryFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("box");
        QTest::newRow("not JSON on success") << 200 << QByteArray("<html>") << QStringLiteral("falha de comunicação.");
        QTest::newRow("server message") << 400
                                        << QByteArray(JSON_TEXT({"mensagem":"Usuário bloqueado"}))
                                                      << QStringLiteral("Usuário bloqueado.");
        QTest::newRow("error page") << 500 << QByteArray("erro") << QStringLiteral("falha de comunicação.");
        // A refusal is no summary, whatever its body holds.
        QTest::newRow("500 with a summary")
            << 500 << QByteArray(JSON_TEXT({"total":3})) << QStringLiteral("falha de comunicação.");
        QTest::newRow("404 with JSON") << 404
                                       << QByteArray(JSON_TEXT({"erro":"rota"}))
                                                     << QStringLiteral("falha de comunicação.");
    }
    void summaryFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        useScriptedDocuments();
        answerSummary(body, status);
        start();
        tick();
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().kind, Dialogs::Kind::Error);
        QTEST(fx->boxes.first().text, "box");
        QVERIFY(popups().isEmpty());
        QCOMPARE(window->trayImageIndex(), 0);
        // A failed tick must not stop the timer, or the program would give up checking after one
        // bad answer.
        QVERIFY(window->TimerShowMessage->isActive());
    }

    void documentApiDownGivesOneBoxAtATime()
    {
        // Real boxes and the real timer: a box left open runs its own event loop, where the timer keeps
        // ticking and every tick asks the document API again.
        Dialogs::setHandlerForTests({});
        TFrmProtocoloNotificacoes::timingsForTests().firstTickMs = 10;
        Pacing::shared() = Pacing(28, 5000); // periods of 30-90 ms
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"total":3}), 500);

        int mostBoxesAtOnce = 0;
        int boxesSeen = 0;
        int openBefore = 0;
        int requestsWhileFirstOpen = 0;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, this, [&] {
            QList<QMessageBox *> open;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                    open.append(box);
            }
            mostBoxesAtOnce = qMax(mostBoxesAtOnce, int(open.size()));
            boxesSeen += qMax(0, int(open.size()) - openBefore);
            openBefore = int(open.size());
            for (QMessageBox *box : open) {
                QCOMPARE(box->text(), QStringLiteral("falha de comunicação."));
                QCOMPARE(box->windowTitle(), Dialogs::applicationTitle());
            }
            if (open.size() > 1) {
                for (QMessageBox *box : open) // stacked boxes: close them all, the count above tells
                    box->accept();
                openBefore = 0;
            } else if (open.size() == 1 && boxesSeen == 1) {
                // The user leaves the first box open for three more ticks, then closes it.
                requestsWhileFirstOpen = documents->requestCount() - 1;
                if (requestsWhileFirstOpen >= 3) {
                    open.first()->accept();
                    openBefore = 0;
                }
            } else if (open.size() == 1) {
                open.first()->accept(); // a tick after the close shows the failure again
                watcher.stop();
            }
        });
        watcher.start(5);
        start();
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.isActive(), 10000);
        QVERIFY(requestsWhileFirstOpen >= 3);
        QCOMPARE(mostBoxesAtOnce, 1);
        QCOMPARE(boxesSeen, 2);
        QVERIFY(popups().isEmpty());
        QVERIFY(window->TimerShowMessage->isActive());
    }

    // The window's end of a push: the check it runs brings the new count and the new badge.
    void pushedDocumentShowsAPopup()
    {
        start();
        tick();
        QCOMPARE(popups().size(), 1); // demo's seeded unread document
        QTRY_COMPARE(fx->standin->loginEnvelopes().size(), 1);
        QVERIFY(fx->standin->addDocument(QStringLiteral("demo"), 1001, QStringLiteral("Ofício 12/2026")));
        // Into the popup still showing.
        QTRY_VERIFY(popups().first()->LblMsg->text().startsWith(QStringLiteral("Você possui 2 documento(s)")));
        QCOMPARE(popups().size(), 1);
        QCOMPARE(window->trayImageIndex(), 2);
    }

    // The tooltip tells that no document can arrive once the messaging session has been down a while,
    // from when, and stops saying so when it is back.
    void tooltipTellsWhenTheSessionHasBeenDownAWhile()
    {
        NotificationCheck::timingsForTests().linkDownNotice = std::chrono::milliseconds(500);
        Pacing::shared() = Pacing(28, 50); // reconnect waits of 50-150 ms
        FixtureWsServer messaging;
        QVERIFY(messaging.listen());
        endpointsForTests().MessagingUrl = messaging.url();
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"total": 0}));
        start();
        tick();
        QTRY_VERIFY(window->check()->socket() && window->check()->socket()->connected());
        QVERIFY(messaging.waitForFrames(1)); // the login
        const QString checked = QStringLiteral("Notificações do Tramitex\n") + checkedAt();
        QCOMPARE(window->Tray->toolTip(), checked);

        // The server goes away: its connection drops and no handshake is answered any more.
        const QDateTime lost = QDateTime::currentDateTime();
        messaging.setStall(true);
        messaging.abort();
        QTRY_VERIFY(!window->check()->socket()->connected());
        QCOMPARE(window->Tray->toolTip(), checked); // a moment's loss is no news
        QTRY_VERIFY(window->check()->linkDownSince().isValid());
        QVERIFY(qAbs(window->check()->linkDownSince().secsTo(lost)) < 5);
        QCOMPARE(window->Tray->toolTip(), checked + QStringLiteral(", sem conexão desde ")
                                              + window->check()->linkDownSince().toString(QStringLiteral("HH:mm")));

        messaging.setStall(false);
        QTRY_VERIFY(window->check()->socket()->connected());
        QTRY_COMPARE(window->Tray->toolTip(), QStringLiteral("Notificações do Tramitex\n") + checkedAt());
    }

    // A wake while the document API is down: no box while the network comes back, the popup once it
    // answers; still down after the wait, one box, as a tick would give. The next tick is a whole
    // period after the wake.
    void wakeWithTheDocumentApiDown_data()
    {
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("back within the wait") << true;
        QTest::newRow("still down after it") << false;
    }
    void wakeWithTheDocumentApiDown()
    {
        QFETCH(bool, comesBack);
        NotificationCheck::Timings &timings = NotificationCheck::timingsForTests();
        timings.wakeSettle = std::chrono::milliseconds(50);
        timings.wakeRetry = std::chrono::milliseconds(100);
        timings.wakeGrace = std::chrono::milliseconds(800);
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"mensagem": "Serviço indisponível"}), 503);
        start();
        window->TimerShowMessage->start();
        QTest::qWait(100);

        static_cast<FakeSystemEvents &>(window->check()->systemEvents()).wake();
        QVERIFY(window->TimerShowMessage->remainingTime() > 150000 - 1000); // a first period from the wake
        QTRY_VERIFY(documents->requestCount() >= 2);
        QVERIFY(fx->boxes.isEmpty());
        if (comesBack)
            answerSummary(JSON_TEXT({"total": 2}));
        QTest::qWait(1500);
        QCOMPARE(popups().size(), comesBack ? 1 : 0);
        QCOMPARE(fx->boxes.size(), comesBack ? 0 : 1);
        if (!comesBack)
            QCOMPARE(fx->boxes.first().text, QStringLiteral("Serviço indisponível."));
    }

    // Offline by the system's word the ticks show no box, until the spell has lasted a while: then one,
    // for the whole spell.
    void offlineTicksShowOneBoxASpell()
    {
        NotificationCheck::timingsForTests().offlineQuiet = std::chrono::milliseconds(300);
        endpointsForTests().MessagingUrl = refusedWebSocketUrl();
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"mensagem": "Serviço indisponível"}), 503);
        start();
        static_cast<FakeSystemEvents &>(window->check()->systemEvents()).setOnline(false);
        tick();
        QVERIFY(fx->boxes.isEmpty());
        QTest::qWait(400);
        tick();
        tick();
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().text, QStringLiteral("Serviço indisponível."));
        QCOMPARE(documents->requestCount(), 3);
    }

    // A later start hands over: with a saved choice the running program checks at once, as on a tick
    // (a popup, or the tick's error box), and opens no window; without one the configuration window
    // comes forward.
    void anotherStart_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("popups");
        QTest::addColumn<int>("errorBoxes");
        QTest::addColumn<bool>("window");
        QTest::newRow("saved choice") << QStringLiteral("demo") << 200 << 1 << 0 << false;
        QTest::newRow("document API fails") << QStringLiteral("demo") << 500 << 0 << 1 << false;
        QTest::newRow("no saved choice") << QString() << 200 << 0 << 0 << true;
    }
    void anotherStart()
    {
        QFETCH(QString, login);
        QFETCH(int, status);
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"total":3}), status);
        start(login);
        // start() may leave the window showing or not. Hiding it makes the last check tell what
        // anotherStart() did. Boxes from the start are dropped for the same reason.
        window->hide();
        fx->boxes.clear();
        // Called without guarded(), unlike a tick, so the row with status 500 also shows that the
        // failure is turned into a box within this call.
        window->anotherStart();
        QTEST(int(popups().size()), "popups");
        QTEST(int(fx->boxes.size()), "errorBoxes");
        QTEST(window->isVisible(), "window");
    }

    // Server text goes into the popup's labels and what screen readers announce, cut to a length a
    // window can take.
    void hugeNameIsCut()
    {
        useScriptedDocuments();
        const QByteArray name(1024 * 1024, 'n');
        answerSummary("{\"total\":2,\"name\":\"" + name + "\"}");
        start();
        tick();
        QCOMPARE(popups().size(), 1);
        TFrmNotificacao *popup = popups().first();
        // The whole caption is cut, not just the name: 4 characters of greeting, LineLength - 5 of
        // the name and 1 ellipsis make exactly LineLength. The comma after the name falls away
        // with the rest.
        QCOMPARE(popup->LblCaption->text(),
                 QStringLiteral("Olá ") + QString(DisplayText::LineLength - 5, u'n') + QChar(0x2026));
        QVERIFY2(popup->windowTitle().size() < 2 * DisplayText::LineLength,
                 qPrintable(QString::number(popup->windowTitle().size())));
        QCOMPARE(popup->accessibleName(), popup->LblCaption->text());
    }

    void updateCheck_data()
    {
        QTest::addColumn<QByteArray>("summary");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("browser");
        const QString fresh = QStringLiteral("Foi encontrata uma nova versão de sistema.");
        const QString upToDate = QStringLiteral("Sua aplicação já esta atualizada na ultima versão.");
        QTest::newRow("newer") << QByteArray(JSON_TEXT({"version":"2.0.0.1","urlUpdate":"https://127.0.0.1/b.exe"}))
                                             << fresh << QStringList{QStringLiteral("https://127.0.0.1/b.exe")};
        QTest::newRow("older still differs")
            << QByteArray(JSON_TEXT({"version":"1.9.0.0","urlUpdate":"http://127.0.0.1/a"}))
                          << fresh << QStringList{QStringLiteral("http://127.0.0.1/a")};
        QTest::newRow("same") << QByteArray(JSON_TEXT({"version":"2.0.0.0","urlUpdate":"http://127.0.0.1/a"}))
                                            << upToDate << QStringList();
        QTest::newRow("no version") << QByteArray(JSON_TEXT({"total":1,"urlUpdate":"http://127.0.0.1/a"}))
                                                  << upToDate << QStringList();
        QTest::newRow("empty version") << QByteArray(JSON_TEXT({"version":"","urlUpdate":"http://127.0.0.1/a"}))
                                                     << upToDate << QStringList();
        QTest::newRow("version a number") << QByteArray(JSON_TEXT({"version":2,"urlUpdate":"http://127.0.0.1/a"}))
                                                        << upToDate << QStringList();
        // The new version is still announced, but an address with the file scheme never reaches
        // the opener.
        QTest::newRow("local file refused") << QByteArray(JSON_TEXT({"version":"3","urlUpdate":"file:///bin/sh"}))
                                                          << fresh << QStringList();
    }
    void updateCheck()
    {
        QFETCH(QByteArray, summary);
        QFETCH(QString, message);
        useScriptedDocuments();
        answerSummary(summary);
        start(QString(), 0); // no precondition: sent even without settings
        fx->boxes.clear();
        // trigger() runs the connected action before it returns, so the request, the box and the
        // opened address can be compared at once.
        window->Verificaratualizao1->trigger();
        QCOMPARE(documents->requestCount(), 1);
        // Compares the bytes of the body: without settings the login goes out empty and the number
        // as 0, and neither field is left out.
        QCOMPARE(documents->requests().first().body, QByteArray(JSON_TEXT({"login": "", "sac_id": 0})));
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().kind, Dialogs::Kind::Message);
        QCOMPARE(fx->boxes.first().text, message);
        QTEST(opened, "browser");
    }

    void updateCheckFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("box");
        QTest::newRow("not JSON") << 200 << QByteArray("não é JSON") << QStringLiteral("falha de comunicação.");
        QTest::newRow("500 naming a version")
            << 500
            << QByteArray(JSON_TEXT({"version":"9.9.9.9","urlUpdate":"http://127.0.0.1/x"}))
                          << QStringLiteral("falha de comunicação.");
        QTest::newRow("server message") << 503
                                        << QByteArray(JSON_TEXT({"mensagem":"Em manutenção"}))
                                                      << QStringLiteral("Em manutenção.");
    }
    void updateCheckFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        useScriptedDocuments();
        answerSummary(body, status);
        start();
        window->Verificaratualizao1->trigger();
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().kind, Dialogs::Kind::Error);
        QTEST(fx->boxes.first().text, "box");
        QVERIFY(opened.isEmpty());
    }
};

// Widgets need a QApplication, which this macro creates. The guiless variant makes just a core
// application, and the window could not be built under it.
QTEST_MAIN(TestNotifyCheck)
#include "tst_notifycheck.moc"
