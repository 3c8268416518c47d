// The real message boxes (no test handler): what a server says is shown as plain text, and only as
// much of it as a box can take.

#include "AppError.h"
#include "Dialogs.h"
#include "DisplayText.h"
#include "ErrorHandler.h"
#include "Resources.h"
#include "RestClient.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>

namespace {

// What readBox copies out of a message box while it is open, so the tests can check it after the
// box has been closed. When no box turned up, shown stays false and the other fields keep their
// defaults, so tests check shown first.
struct ShownBox
{
    bool shown = false;
    Qt::TextFormat format = Qt::AutoText;
    QString text;
    QString title;
    bool linksInLabel = false; // the label showing the text could interpret markup
    bool icon = false;
    QWindow *transientParent = nullptr;
};

// Shows what the call shows and reads the box while it is open, then closes it.
template<typename Call>
ShownBox readBox(Call call)
{
    ShownBox seen;
    QTimer reader;
    reader.setInterval(0);
    // A modal box blocks the call until it closes, so the reading happens in a timer tick run by
    // the box's own event loop. Ticks that come before the box is the active modal widget return,
    // and the next one tries again.
    QObject::connect(&reader, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        reader.stop();
        seen.shown = true;
        seen.format = box->textFormat();
        seen.text = box->text();
        seen.title = box->windowTitle();
        seen.icon = !box->windowIcon().isNull();
        seen.transientParent = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
        // The box draws its text in a child label, found here by its equal text. AutoText counts
        // as able to interpret markup; only PlainText does not.
        for (const QLabel *label : box->findChildren<QLabel *>()) {
            if (label->text() == box->text())
                seen.linksInLabel = label->textFormat() != Qt::PlainText;
        }
        // Ends the box's event loop so that call() returns; otherwise the test would wait for a
        // user.
        box->accept();
    });
    // Has to run before call(), which does not come back while the box is open.
    reader.start();
    call();
    return seen;
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and data row. Clearing the owner keeps the stack-allocated window of
    // boxesBelongToTheProgram from carrying over into later tests.
    void init()
    {
        Dialogs::setHandlerForTests({});
        Dialogs::setOwner(nullptr);
    }

    // Boxes belong to the main window, shown or hidden, and carry the program's icon.
    void boxesBelongToTheProgram()
    {
        initBrevoraResources();
        QWidget mainWindow; // hidden, as in the tray
        Dialogs::setOwner(&mainWindow);
        // Wrapping both lambdas in std::function gives them one type, which the braced list needs.
        for (const auto &show : {std::function<void()>([] { Dialogs::showMessage(QStringLiteral("x")); }),
                                 std::function<void()>([] { Dialogs::showError(QStringLiteral("x")); })}) {
            const ShownBox box = readBox(show);
            QVERIFY(box.shown);
            QVERIFY(box.icon);
            // Checked before the comparison, since two null pointers would also compare equal.
            QVERIFY(mainWindow.windowHandle());
            QCOMPARE(box.transientParent, mainWindow.windowHandle());
        }
        QVERIFY(!mainWindow.isVisible());
    }

    // What the network layer says of a refused connection, and of a call its deadline ended (a
    // time-out, not a cancelled operation), reaches the error box in Portuguese.
    void networkFailuresInPortuguese_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("shown");
        QTest::newRow("refused") << false << QStringLiteral("Conexão recusada.");
        QTest::newRow("time-out") << true << QStringLiteral("Operação de socket expirada.");
    }
    void networkFailuresInPortuguese()
    {
        QFETCH(bool, listening);
        QFETCH(QString, shown);
        QVERIFY(loadQtTranslation());
        QTcpServer server; // a port of our own: silent while listening, refusing once closed
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const quint16 port = server.serverPort();
        // Closing frees the port, so connecting is refused. Left open, the server lets the
        // connection through but nothing answers, and the request runs into its deadline.
        if (!listening)
            server.close();
        RestClient::setTimeoutForTests(500);
        // Puts the timeout back to 0 even when a failed check returns early.
        const auto restore = qScopeGuard([] { RestClient::setTimeoutForTests(0); });
        const QString url = QStringLiteral("http://127.0.0.1:%1/api/v1/notification").arg(port);
        const ShownBox box = readBox([&] { guarded([&] { RestClient::post(url, QByteArrayLiteral("{}")); }); });
        QVERIFY(box.shown);
        QCOMPARE(box.text, shown);
    }

    // The box ends a message with a period unless it already has one. The megabyte row is cut to
    // BoxLength - 1 letters plus the ellipsis, with no period after it.
    void serverTextInAnErrorBox_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        const QString link = QStringLiteral("<a href='file:///usr/bin/xterm'>clique</a>");
        QTest::newRow("link") << link << link + QLatin1Char('.');
        QTest::newRow("markup") << QStringLiteral("<b>Usuário</b> <img src='x'>")
                                << QStringLiteral("<b>Usuário</b> <img src='x'>.");
        QTest::newRow("plain, already ending in a period")
            << QStringLiteral("falha de comunicação.") << QStringLiteral("falha de comunicação.");
        const QString huge(1024 * 1024, u'x');
        QTest::newRow("a megabyte") << huge << QString(DisplayText::BoxLength - 1, u'x') + QChar(0x2026);
    }
    void serverTextInAnErrorBox()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        const ShownBox box = readBox([&] { guarded([&] { throw AppError(message); }); });
        QVERIFY(box.shown);
        // Both the box's format and that of the label which draws the text are checked.
        QCOMPARE(box.format, Qt::PlainText);
        QVERIFY(!box.linksInLabel);
        QCOMPARE(box.text, shown);
        QCOMPARE(box.title, Dialogs::applicationTitle());
    }

    // Unlike the error box, showMessage adds no period: the text arrives unchanged.
    void plainMessageBox()
    {
        const QString text = QStringLiteral("<a href='file:///usr/bin/xterm'>x</a>");
        const ShownBox box = readBox([&] { Dialogs::showMessage(text); });
        QVERIFY(box.shown);
        QCOMPARE(box.format, Qt::PlainText);
        QCOMPARE(box.text, text);
    }

    // The limit counts UTF-16 units and includes the ellipsis. With max 4, three units are left
    // for text: "ab" plus half a pair falls back to "ab…", while "a" plus a whole pair fits
    // exactly.
    void cutKeepsWholeCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("cut");
        const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
        QTest::newRow("short enough") << QStringLiteral("abc") << 3 << QStringLiteral("abc");
        QTest::newRow("one too long") << QStringLiteral("abcd") << 3 << QStringLiteral("ab…");
        QTest::newRow("pair not split") << QStringLiteral("ab") + smile + QStringLiteral("cd") << 4
                                        << QStringLiteral("ab…");
        QTest::newRow("pair kept whole") << QStringLiteral("a") + smile + QStringLiteral("cd") << 4
                                         << QStringLiteral("a") + smile + QStringLiteral("…");
    }
    void cutKeepsWholeCharacters()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QTEST(DisplayText::cut(text, max), "cut");
    }
};

// Widgets need the QApplication that QTEST_MAIN creates here.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
