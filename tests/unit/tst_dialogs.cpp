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

#include <QDir>
#include <QScreen>
#include <QTemporaryDir>

#include <functional>

namespace {

// The offscreen platform plays a desktop of two screens and draws window frames: the primary one at
// the origin, the other to its right.
const QRect Primary(0, 0, 1280, 1024);
const QRect Secondary(1280, 0, 1920, 1080);

struct ShownBox
{
    bool shown = false;
    Qt::TextFormat format = Qt::AutoText;
    QString text;
    QString title;
    bool linksInLabel = false; // the label showing the text could interpret markup
    bool icon = false;
    QWindow *transientParent = nullptr;
    QRect frame; // where it stands, its window frame included
};

// Shows what the call shows and reads the box while it is open, then closes it.
template<typename Call>
ShownBox readBox(Call call)
{
    ShownBox seen;
    QTimer reader;
    reader.setInterval(0);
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
        seen.frame = box->frameGeometry();
        for (const QLabel *label : box->findChildren<QLabel *>()) {
            if (label->text() == box->text())
                seen.linksInLabel = label->textFormat() != Qt::PlainText;
        }
        box->accept();
    });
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

    // A box stands in the middle of the work area of the screen the tray icon is on: not at the top
    // left, where the hidden main window it belongs to lies.
    void boxesCentredOnTheTraysScreen_data()
    {
        QTest::addColumn<QRect>("tray");
        QTest::addColumn<QRect>("screen");
        QTest::newRow("tray on the other screen")
            << QRect(Secondary.right() - 30, Secondary.bottom() - 20, 24, 24) << Secondary;
        QTest::newRow("tray on the primary screen") << QRect(1200, 1000, 24, 24) << Primary;
        QTest::newRow("tray not told") << QRect() << Primary;
        QTest::newRow("tray off every screen") << QRect(-500, -500, 24, 24) << Primary;
    }
    void boxesCentredOnTheTraysScreen()
    {
        QFETCH(QRect, tray);
        QFETCH(QRect, screen);
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QWidget mainWindow; // hidden, at the top left
        Dialogs::setOwner(&mainWindow);
        Dialogs::setTrayArea([tray] { return tray; });
        const auto restore = qScopeGuard([] { Dialogs::setTrayArea({}); });
        for (const auto &show : {std::function<void()>([] { Dialogs::showMessage(QStringLiteral("Pronto")); }),
                                 std::function<void()>([] { guarded([] { throw AppError(QString(300, u'x')); }); })}) {
            const ShownBox box = readBox(show);
            QVERIFY(box.shown);
            QVERIFY(box.frame.height() > box.frame.width() / 10); // a real box, title bar and all
            QVERIFY2(screen.contains(box.frame), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                .arg(box.frame.x())
                                                                .arg(box.frame.y())
                                                                .arg(box.frame.width())
                                                                .arg(box.frame.height())));
            QVERIFY(qAbs(box.frame.center().x() - screen.center().x()) <= 1);
            QVERIFY(qAbs(box.frame.center().y() - screen.center().y()) <= 1);
        }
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

int main(int argc, char *argv[])
{
    QTemporaryDir folder;
    QFile config(folder.filePath(QStringLiteral("screens.json")));
    if (!config.open(QIODevice::WriteOnly))
        return 1;
    const auto screen = [](const char *name, const QRect &r) {
        return QStringLiteral(R"({"name": "%1", "x": %2, "y": %3, "width": %4, "height": %5, "logicalDpi": 96})")
            .arg(QLatin1String(name))
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height());
    };
    config.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [%1, %2]})")
                     .arg(screen("primary", Primary), screen("secondary", Secondary))
                     .toUtf8());
    config.close();
    // The platform's arguments are split at ':', which a Windows path has after its drive letter: the
    // file is named from the current folder instead.
    QDir::setCurrent(folder.path());
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screens.json");
    QApplication app(argc, argv);
    TestDialogs test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_dialogs.moc"
