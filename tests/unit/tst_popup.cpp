/*
 * Exercises the notification popup: its look, its closing timer, its clicks and what it tells
 * assistive technology. Before each test init() swaps the web addresses and the function that
 * opens them, so a click ends as an entry in m_calls instead of in a browser. Popups belong to
 * m_owner and delete themselves when they close, so the tests hold them through QPointer and read
 * a null pointer as closed and freed. cleanup() destroys the owner first, while the substitutes
 * are still in place.
 */
#include "MachineCheckServer.h"
#include "Notificacao.h"
#include "Resources.h"
#include "StandinThread.h"
#include "TestSeams.h"
#include "controllers/gw.h"
#include "libFunctions.h"

#include <QAccessible>
#include <QCursor>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <vector>

namespace {

// The two web application addresses differ, so a recorded address shows which one was chosen.
// Download differs from both and is what the update line should open.
const QString WebApp = QStringLiteral("http://127.0.0.1:27104/caixa-de-entrada");
const QString WebAppDev = QStringLiteral("http://127.0.0.1:27204/caixa-de-entrada/");
const QString Download = QStringLiteral("https://127.0.0.1:27104/download/Brevora-2.0.0.1.exe");

// One request to open an address, as the substituted opener received it.
struct OpenCall
{
    WId handle;
    QString url;
    QString operation;
    WId popupHandle; // the watched popup's own window at the time of the call
};

} // namespace

// Each test gets a new owner, new addresses and an empty list of calls; only the temporary folder
// is shared by all of them.
class TestPopup : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole run, so a file made by one test is still there in the next. init()
    // therefore points the marker at a path in a subfolder that is not created.
    QTemporaryDir m_dir;
    std::optional<ScopedEndpoints> m_endpoints;
    std::optional<ScopedOverride<TlibFunctions::Opener>> m_opener;
    std::vector<OpenCall> m_calls;
    std::unique_ptr<QWidget> m_owner; // stands for the main window
    // The popup whose window handle the opener notes down. It turns null by itself when that popup
    // is deleted, so it needs no reset between tests.
    QPointer<TFrmNotificacao> m_watched;

    // A popup as the notification check leaves it: owned by the main window, filled, shown 120 high.
    QPointer<TFrmNotificacao> showPopup(const QString &url, bool versionLine)
    {
        // The popup starts its own 5-second timer on construction. Tests that depend on the time
        // set another interval on it after this helper returns.
        QPointer<TFrmNotificacao> popup = new TFrmNotificacao(m_owner.get());
        popup->LblCaption->setText(QStringLiteral("Olá Maria,"));
        popup->setURL(url);
        popup->lblVersion->setVisible(versionLine);
        popup->LblMsg->setText(QStringLiteral("Você possui 3 documento(s) novo(s) em sua caixa de entrada.\r\n"
                                              "Clique aqui para visualizar."));
        popup->resize(396, 120);
        popup->show();
        // Only a warning, because QVERIFY leaves the function with a plain return and this one has
        // a value to give back.
        if (!QTest::qWaitForWindowExposed(popup))
            qWarning("the popup was not exposed");
        return popup;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        initBrevoraResources();
    }

    void init()
    {
        // Set up before the addresses are changed, so that it can span all changes of the test.
        m_endpoints.emplace();
        endpointsForTests().MarkerFile = m_dir.filePath(QStringLiteral("absent/LM.INI"));
        endpointsForTests().WebAppUrl = WebApp;
        endpointsForTests().WebAppUrlDev = WebAppDev;
        // The discard port, where normally nothing answers, so a check made by mistake would not
        // find a service that says yes.
        endpointsForTests().MachineCheckUrl = QStringLiteral("http://127.0.0.1:9/checkMaquina");
        // Constructed before the recorder is assigned below, while the opener is still the earlier
        // one.
        m_opener.emplace(TlibFunctions::openerForTests());
        m_calls.clear();
        TlibFunctions::openerForTests() = [this](WId handle, const QString &url, const QString &operation) {
            // internalWinId() is used because winId() would create a native window if there were
            // none, and the comparison in clicks() would then prove nothing. Without a watched
            // popup the entry holds 0.
            m_calls.push_back({handle, url, operation, m_watched ? m_watched->internalWinId() : WId(0)});
        };
        m_owner = std::make_unique<QWidget>();
        // A popup that shows under the pointer waits for it to leave: the pointer starts far from them.
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    }

    void cleanup()
    {
        // Deletes the popups a test left open. This comes before the opener and the addresses are
        // given back, so a popup on its way out still meets the substitutes.
        m_owner.reset();
        m_opener.reset();
        m_endpoints.reset();
    }

    void asCreated()
    {
        QPointer<TFrmNotificacao> popup = new TFrmNotificacao(m_owner.get());
        QVERIFY(popup->isWindow());
        QCOMPARE(popup->parentWidget(), m_owner.get());
        QVERIFY(!popup->isVisible());
        const Qt::WindowFlags flags = popup->windowFlags();
        // The window type is a group of overlapping bits, not a single flag, so it is masked out
        // and compared as a whole; testFlag() could not tell Tool from a type that contains its
        // bits.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(popup->testAttribute(Qt::WA_ShowWithoutActivating));
        QCOMPARE(popup->size(), QSize(396, 93));
        QCOMPARE(popup->windowTitle(), QStringLiteral("Notificação"));
        // Not even its owner's icon, nor the application's.
        m_owner->setWindowIcon(applicationIcon());
        // Shows that the owner really has an icon, without which the next check would mean little:
        // windowIcon() normally falls back to the parent's icon.
        QVERIFY(!m_owner->windowIcon().isNull());
        QVERIFY(popup->windowIcon().isNull());
        QVERIFY(!popup->Image1->accessibleName().isEmpty());
        QVERIFY(!popup->Image1->pixmap().isNull());
        QCOMPARE(popup->Image1->geometry(), QRect(7, 16, 53, 61));
        QCOMPARE(popup->LblCaption->text(), QStringLiteral("LblCaption"));
        QCOMPARE(popup->LblMsg->text(), QStringLiteral("LblMsg"));
        QCOMPARE(popup->lblVersion->text(),
                 QStringLiteral("Nova versão disponível, clique aqui para fazer o download."));
        // The popup has not been shown, so isVisible() would be false for every part.
        // isVisibleTo() asks whether the line would show along with the popup.
        QVERIFY(popup->lblVersion->isVisibleTo(popup));
        QCOMPARE(popup->lblVersion->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(popup->LblMsg->wordWrap());
        QCOMPARE(popup->URL(), QString());
        QCOMPARE(popup->property("URL").toString(), QString());
        // The shipped wait, counted from creation rather than from showing.
        QCOMPARE(popup->Timer1->interval(), 5000);
        // Already running although the popup is still hidden.
        QVERIFY(popup->Timer1->isActive());
    }

    void fonts()
    {
        QPointer<TFrmNotificacao> popup = new TFrmNotificacao(m_owner.get());
        QCOMPARE(popup->LblCaption->font().pixelSize(), 16);
        QVERIFY(popup->LblCaption->font().bold());
        QCOMPARE(popup->LblMsg->font().pixelSize(), 15);
        QVERIFY(!popup->LblMsg->font().bold());
        QCOMPARE(popup->lblVersion->font().pixelSize(), 11);
        QVERIFY(!popup->lblVersion->font().underline());
        // The first family asked for. This holds whether or not the font is installed, as it does
        // not look at the font Qt finally picks.
        QCOMPARE(popup->LblCaption->font().families().value(0), QStringLiteral("Trebuchet MS"));
    }

    // While the pointer rests on the popup it waits for the reader; its whole interval starts again
    // when the pointer leaves. Moving between its parts is no leave.
    void waitsWhileThePointerRestsOnIt()
    {
        QPointer<TFrmNotificacao> popup = showPopup(QString(), false);
        popup->Timer1->setInterval(200);
        popup->Timer1->start();
        // The event is made by hand and sent straight to the popup; the real pointer stays in the
        // corner where init() put it.
        QEnterEvent enter(QPointF(30, 30), QPointF(30, 30), popup->mapToGlobal(QPointF(30, 30)));
        QApplication::sendEvent(popup, &enter);
        QVERIFY(!popup->Timer1->isActive());
        // Three times the interval: a timer still running would have closed the popup by now.
        QTest::qWait(600);
        QVERIFY(popup);
        QVERIFY(popup->isVisible());

        QEvent leave(QEvent::Leave);
        // Started before the leave is sent, so the measured time can only be longer than the
        // popup's own wait, not shorter.
        QElapsedTimer sinceLeaving;
        sinceLeaving.start();
        QApplication::sendEvent(popup, &leave);
        QVERIFY(popup->Timer1->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!popup, 5000);
        // A full interval of 200 must pass again, not a remainder. The 10 milliseconds of slack
        // allow for a timer that fires up to 5% early.
        QVERIFY(sinceLeaving.elapsed() >= 190);
        QVERIFY(m_calls.empty()); // it closed by its timer: nothing opens
    }

    // A pointer that rests where the popup appears gets an enter all the same (the window comes to it):
    // that is no reader, and the popup closes on time. Once that pointer moves on it, it waits.
    void pointerAlreadyThere_data()
    {
        QTest::addColumn<bool>("moves");
        QTest::newRow("rests") << false;
        QTest::newRow("then moves on it") << true;
    }
    void pointerAlreadyThere()
    {
        QFETCH(bool, moves);
        QPointer<TFrmNotificacao> popup = new TFrmNotificacao(m_owner.get());
        popup->setGeometry(QRect(200, 150, 396, 120));
        const QPoint local(120, 60);
        // Placed before the popup is shown, at (320, 210) on the screen, which is the point (120,
        // 60) of the popup.
        QCursor::setPos(popup->geometry().topLeft() + local);
        popup->Timer1->setInterval(300);
        popup->Timer1->start();
        popup->show();
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        QEnterEvent enter(local, local, popup->mapToGlobal(QPointF(local)));
        // Sent explicitly, so the case does not depend on whether the platform produces an enter
        // of its own.
        QApplication::sendEvent(popup, &enter);
        QVERIFY(popup->Timer1->isActive());
        if (moves)
            QTest::mouseMove(popup->windowHandle(), local + QPoint(12, 3));
        QTest::qWait(700);
        // After 700 milliseconds an interval of 300 has long run out, so the popup is gone unless
        // the movement stopped its timer.
        QCOMPARE(popup.isNull(), !moves);
        if (moves)
            QVERIFY(!popup->Timer1->isActive());
        QVERIFY(m_calls.empty());
    }

    // Newer news in a popup on screen starts its wait again; while the pointer rests on it, it waits on.
    void refreshedStartsTheWaitAgain()
    {
        QPointer<TFrmNotificacao> popup = showPopup(QString(), false);
        popup->Timer1->setInterval(400);
        popup->Timer1->start();
        // Leaves about 150 of the 400 milliseconds. More than 300 remaining after refreshed() can
        // then only come from a new start.
        QTest::qWait(250);
        popup->LblMsg->setText(QStringLiteral("Você possui 4 documento(s) novo(s) em sua caixa de entrada.\r\n"
                                              "Clique aqui para visualizar."));
        popup->refreshed();
        QVERIFY(popup->Timer1->remainingTime() > 300);
        // refreshed() also has to renew the text for screen readers, since setting the label alone
        // was done before it.
        QVERIFY(popup->accessibleDescription().startsWith(QStringLiteral("Você possui 4 ")));

        QEnterEvent enter(QPointF(30, 30), QPointF(30, 30), popup->mapToGlobal(QPointF(30, 30)));
        QApplication::sendEvent(popup, &enter);
        popup->refreshed();
        // The enter stopped the timer, and refreshed() must not start it behind the reader's back;
        // the wait of 500 below exceeds the interval of 400.
        QVERIFY(!popup->Timer1->isActive());
        QTest::qWait(500);
        QVERIFY(popup);
    }

    // A click while the pointer rests on it still opens the web application and closes it.
    void clickWhileThePointerRestsOnIt()
    {
        QPointer<TFrmNotificacao> popup = showPopup(QString(), false);
        QEnterEvent enter(QPointF(30, 30), QPointF(30, 30), popup->mapToGlobal(QPointF(30, 30)));
        QApplication::sendEvent(popup, &enter);
        // The timer is stopped at this point, so the click alone can be what closes the popup.
        QTest::mouseClick(popup->LblMsg, Qt::LeftButton);
        QTRY_VERIFY(!popup);
        QCOMPARE(m_calls.size(), size_t(1));
        QCOMPARE(m_calls.front().url, WebApp);
    }

    void timerClosesAndFrees()
    {
        QPointer<TFrmNotificacao> popup = showPopup(Download, true);
        // Changing the interval of a running timer starts it anew, so the popup closes after about
        // 30 milliseconds rather than 5 seconds.
        popup->Timer1->setInterval(30);
        // A null pointer means deleted, not merely hidden.
        QTRY_VERIFY_WITH_TIMEOUT(popup.isNull(), 3000);
        QCOMPARE(m_calls.size(), size_t(0));
    }

    void layout_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("versionLine");
        QTest::addColumn<QRect>("caption");
        QTest::addColumn<QRect>("message");
        QTest::addColumn<QRect>("version");
        // How the rows add up: the update line is 16 high and ends 3 above the bottom, so at
        // height 93 it starts at 74. The message starts at 31 and stops 6 above that line, which
        // gives 74 - 6 - 31 = 37. At height 120 the same sums give 101 and 64.
        QTest::newRow("as designed") << 93 << true << QRect(3, 3, 323, 22) << QRect(3, 31, 323, 37)
                                     << QRect(3, 74, 323, 16);
        QTest::newRow("shown 120 high") << 120 << true << QRect(3, 3, 323, 22) << QRect(3, 31, 323, 64)
                                        << QRect(3, 101, 323, 16);
        // Without the update line the message reaches down to 3 pixels above the bottom.
        QTest::newRow("120 high, no update line")
            << 120 << false << QRect(3, 3, 323, 22) << QRect(3, 31, 323, 86) << QRect();
    }
    void layout()
    {
        QFETCH(int, height);
        QFETCH(bool, versionLine);
        QPointer<TFrmNotificacao> popup = showPopup(QString(), versionLine);
        popup->resize(396, height);
        // The parts follow the resize with a delay, so this waits for the right panel before the
        // exact geometry is compared.
        QTRY_COMPARE(popup->Panel2->height(), height);
        QCOMPARE(popup->Panel1->geometry(), QRect(0, 0, 67, height));
        // The left panel keeps its 67 pixels and the right one gets the rest, 396 - 67 = 329; 3
        // pixels of margin on either side leave the 323 of the texts.
        QCOMPARE(popup->Panel2->geometry(), QRect(67, 0, 329, height));
        QCOMPARE(popup->Image1->geometry(), QRect(7, 16, 53, 61));
        QTEST(popup->LblCaption->geometry(), "caption");
        QTEST(popup->LblMsg->geometry(), "message");
        if (versionLine)
            QTEST(popup->lblVersion->geometry(), "version");
        else
            QVERIFY(!popup->lblVersion->isVisible());

        // For a person to look at.
        popup->grab().save(testOutputPath(
            QStringLiteral("popup-%1.png")
                .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')))));
    }

    void clicks_data()
    {
        // Points are in the popup's own coordinates, 120 pixels high, clicked as the user would.
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<bool>("versionLine");
        QTest::addColumn<QString>("url");
        // False stands for a click that lands between the parts and leaves the popup open with its
        // timer running.
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("opens"); // empty: nothing opens

        QTest::newRow("greeting") << QPoint(120, 12) << true << Download << true << WebApp;
        QTest::newRow("message") << QPoint(120, 60) << true << Download << true << WebApp;
        QTest::newRow("picture") << QPoint(30, 45) << true << Download << true << WebApp;
        QTest::newRow("left panel below the picture") << QPoint(30, 110) << true << Download << true << WebApp;
        QTest::newRow("update line") << QPoint(120, 108) << true << Download << true << Download;
        // Without an address the update line still closes the popup, but it does not fall back to
        // the web application.
        QTest::newRow("update line, no address") << QPoint(120, 108) << true << QString() << true << QString();
        // The message reaches down to 117 when the line is hidden, so this point belongs to the
        // message and the address of the download stays unused.
        QTest::newRow("low, update line hidden") << QPoint(120, 110) << false << Download << true << WebApp;
        // The greeting ends at 25 and the message starts at 31, so 27 hits neither.
        QTest::newRow("between greeting and message") << QPoint(200, 27) << true << Download << false << QString();
        // The texts end at 67 + 3 + 323 = 393, so 394 lies in the margin.
        QTest::newRow("right margin") << QPoint(394, 60) << true << Download << false << QString();
        QTest::newRow("top margin") << QPoint(200, 1) << true << Download << false << QString();
    }
    void clicks()
    {
        QFETCH(QPoint, point);
        QFETCH(bool, versionLine);
        QFETCH(QString, url);
        QFETCH(bool, closes);
        QFETCH(QString, opens);

        QPointer<TFrmNotificacao> popup = showPopup(url, versionLine);
        QTRY_COMPARE(popup->height(), 120);
        // Set before the click, because the opener reads it while the click is being handled.
        m_watched = popup;
        // Through the window, so that Qt itself picks the part under the point.
        QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, Qt::NoModifier, point);

        if (closes) {
            QTRY_VERIFY(popup.isNull());
        } else {
            // Gives a wrong close, which might come later than the click, time to happen before
            // the popup is declared alive.
            QTest::qWait(50);
            QVERIFY(!popup.isNull());
            QVERIFY(popup->isVisible());
            QVERIFY(popup->Timer1->isActive());
        }
        if (opens.isEmpty()) {
            QCOMPARE(m_calls.size(), size_t(0));
            return;
        }
        QCOMPARE(m_calls.size(), size_t(1));
        QCOMPARE(m_calls[0].url, opens);
        // The popup's own window, which stays until the popup is freed.
        QVERIFY(m_calls[0].handle != 0);
        // Both handles were noted during the same call, so they can be compared although the popup
        // and its window are gone by now.
        QCOMPARE(m_calls[0].handle, m_calls[0].popupHandle);
        QCOMPARE(m_calls[0].operation, QStringLiteral("open"));
    }

    void rightButtonDoesNothing()
    {
        QPointer<TFrmNotificacao> popup = showPopup(Download, true);
        // The same point closes the popup with the left button, as the "message" row of clicks()
        // shows.
        QTest::mouseClick(popup->windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(120, 60));
        QTest::qWait(50);
        QVERIFY(!popup.isNull());
        QCOMPARE(m_calls.size(), size_t(0));
    }

    void windowsOwnClick()
    {
        // The panels cover the whole window, so only a click delivered to the window itself gets here.
        QPointer<TFrmNotificacao> popup = showPopup(Download, true);
        // Sent to the popup object itself, past Qt's search for the part under the point, which
        // would find a panel.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), popup->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        // On release the button is named as the cause but no longer counts as held, hence
        // NoButton.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), popup->mapToGlobal(QPointF(5, 5)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(popup, &press);
        QCoreApplication::sendEvent(popup, &release);
        QTRY_VERIFY(popup.isNull());
        QCOMPARE(m_calls.size(), size_t(1));
        // The popup carries a download address, yet a click outside the update line ignores it.
        QCOMPARE(m_calls[0].url, WebApp);
    }

    void developmentMachine_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("opens");
        // The marker file exists in both rows, so the service's answer decides: 200 leads to the
        // development address, 404 to the usual one.
        QTest::newRow("service says yes") << 200 << WebAppDev;
        QTest::newRow("service says no") << 404 << WebApp;
    }
    void developmentMachine()
    {
        QFETCH(int, status);
        QFile marker(m_dir.filePath(QStringLiteral("LM.INI")));
        // Opening for writing creates the file, and it stays empty. Its presence is enough here.
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        endpointsForTests().MarkerFile = marker.fileName();

        // The probe blocks this thread, so the service answers from another one.
        StandinThread thread;
        std::unique_ptr<MachineCheckServer> service;
        // The service is created, asked and destroyed through thread.call(), so it lives in that
        // thread, whose event loop has to serve it. Port 0 lets the system pick a free one, and
        // the returned number goes into the address below.
        const quint16 port = thread.call([&] {
            service = std::make_unique<MachineCheckServer>();
            service->setStatus(status);
            return service->listen(0);
        });
        QVERIFY(port != 0);
        endpointsForTests().MachineCheckUrl = QStringLiteral("http://127.0.0.1:%1/checkMaquina").arg(port);

        QPointer<TFrmNotificacao> popup = showPopup(Download, true);
        QTest::mouseClick(popup->LblMsg, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QTRY_VERIFY(popup.isNull());
        const int requests = thread.call([&] { return service->requestCount(); });
        // Destroyed in the thread that made it, and before the comparisons, as a failing one would
        // leave the function early.
        thread.call([&] { service.reset(); });
        // One click asks the service exactly once.
        QCOMPARE(requests, 1);
        QCOMPARE(m_calls.size(), size_t(1));
        QFETCH(QString, opens);
        QCOMPARE(m_calls[0].url, opens);
    }

    void popupsAreIndependent()
    {
        QPointer<TFrmNotificacao> first = showPopup(Download, true);
        // A second popup with the same owner must neither replace the first nor share its timer.
        QPointer<TFrmNotificacao> second = showPopup(QString(), false);
        QVERIFY(first != second);
        first->Timer1->setInterval(30);
        QTRY_VERIFY(first.isNull());
        QVERIFY(!second.isNull());
        QVERIFY(second->isVisible());
        QVERIFY(second->Timer1->isActive());

        QTest::mouseClick(second->LblMsg, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QTRY_VERIFY(second.isNull());
        QCOMPARE(m_calls.size(), size_t(1));
        // The single call comes from the click on the second popup; the first one closed by its
        // timer and opened nothing.
        QCOMPARE(m_calls[0].url, WebApp);
    }

    void newsReachesScreenReaders_data()
    {
        QTest::addColumn<bool>("versionLine");
        QTest::addColumn<QString>("description");
        // The line break of the message has become one space, so it is read as running text. The
        // update line is added behind another space, and only when it is shown.
        const QString news = QStringLiteral("Você possui 3 documento(s) novo(s) em sua caixa de entrada. "
                                            "Clique aqui para visualizar.");
        QTest::newRow("without update line") << false << news;
        QTest::newRow("with update line")
            << true << news + QStringLiteral(" Nova versão disponível, clique aqui para fazer o download.");
    }
    void newsReachesScreenReaders()
    {
        QFETCH(bool, versionLine);
        QPointer<TFrmNotificacao> popup = showPopup(Download, versionLine);

        // The title a window list shows stays short; the news goes to the name and description that
        // a screen reader reads.
        QCOMPARE(popup->windowTitle(), QStringLiteral("Notificação"));
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(popup);
        QVERIFY(window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Olá Maria,"));
        QTEST(window->text(QAccessible::Description), "description");
    }

    // To assistive technology the popup is an alert, and the message and the update line are
    // links that can be pressed: the same as a click. (That it takes no focus meanwhile needs a real
    // display: tst_e2e_accessibility.)
    void screenReadersCanPressItsLinks_data()
    {
        // The object name of the label, by which the test finds the part.
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("opens");
        QTest::newRow("message") << QStringLiteral("LblMsg")
                                 << QStringLiteral("Você possui 3 documento(s) novo(s) em sua caixa de entrada. "
                                                   "Clique aqui para visualizar.")
                                 << WebApp;
        QTest::newRow("update line") << QStringLiteral("lblVersion")
                                     << QStringLiteral("Nova versão disponível, clique aqui para fazer o download.")
                                     << Download;
    }
    void screenReadersCanPressItsLinks()
    {
        QFETCH(QString, part);
        QPointer<TFrmNotificacao> popup = showPopup(Download, true);

        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(popup);
        QCOMPARE(window->role(), QAccessible::AlertMessage);
        // The popup must not claim the focus on appearing, or a screen reader would be pulled away
        // from the user's work.
        QVERIFY(!window->state().focused);
        auto *label = popup->findChild<QLabel *>(part);
        QVERIFY(label);
        QAccessibleInterface *link = QAccessible::queryAccessibleInterface(label);
        QVERIFY(link);
        QCOMPARE(link->role(), QAccessible::Link);
        QTEST(link->text(QAccessible::Name), "name");
        QAccessibleActionInterface *actions = link->actionInterface();
        QVERIFY(actions);
        QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        // Only the two links can be pressed. Having no action interface at all and having one
        // without actions are equally good for the window.
        QVERIFY(window->actionInterface() == nullptr || window->actionInterface()->actionNames().isEmpty());

        actions->doAction(QAccessibleActionInterface::pressAction());
        // The accessible objects go away with the popup, so from here on only the recorded calls
        // are read.
        QTRY_VERIFY(popup.isNull());
        QCOMPARE(m_calls.size(), size_t(1));
        QTEST(m_calls[0].url, "opens");
    }

    // The first popup's preparations draw one off screen and leave nothing behind.
    void prepareLeavesNothing()
    {
        TFrmNotificacao::prepare(m_owner.get());
        // Checked at once, without waiting for events, so nothing may be left for a deferred
        // deletion.
        QVERIFY(m_owner->findChildren<TFrmNotificacao *>().isEmpty());
        for (QWidget *window : QApplication::topLevelWidgets())
            QVERIFY(!window->isVisible());
        // A timer or click left behind would get its chance to open something in this time.
        QTest::qWait(50);
        QVERIFY(m_calls.empty());
    }

    void goesWithItsOwner()
    {
        QPointer<TFrmNotificacao> popup = showPopup(Download, true);
        m_owner.reset();
        // No waiting here: the owner deletes its children within reset(), so the pointer is null
        // as soon as that returns. cleanup() then finds no owner, which is harmless.
        QVERIFY(popup.isNull());
        QCOMPARE(m_calls.size(), size_t(0));
    }
};

QTEST_MAIN(TestPopup)
#include "tst_popup.moc"
