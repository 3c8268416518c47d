/*
 * Runs TrayWait against a scripted availability check with shortened timings and records the
 * message boxes it asks for. The timings and the dialog handler are static state, so init sets
 * them before each row and cleanup puts the defaults back.
 */
#include "Dialogs.h"
#include "TrayWait.h"

#include <QElapsedTimer>
#include <QtTest>

// Without a notification area the program waits for one, and says once that it is missing.
class TestTrayWait : public QObject
{
    Q_OBJECT

    struct Box
    {
        QString title;
        QString text;
        // Milliseconds since init started the clock, which is shortly before the wait itself
        // begins.
        qint64 after;
    };
    QList<Box> boxes;
    QElapsedTimer clock;

private slots:
    void init()
    {
        boxes.clear();
        TrayWait::timingsForTests() = {600, 50};
        clock.start();
        Dialogs::setHandlerForTests([this](Dialogs::Kind, const QString &title, const QString &text) {
            boxes.append({title, text, clock.elapsed()});
        });
    }

    void cleanup()
    {
        // The handler captures this object, so it must not stay installed after the test.
        Dialogs::setHandlerForTests({});
        TrayWait::timingsForTests() = {};
    }

    void waitsThenSaysOnceThatTheAreaIsMissing_data()
    {
        QTest::addColumn<int>("availableFromLook"); // -1: never
        QTest::addColumn<bool>("boxShown");

        QTest::newRow("never there") << -1 << true;
        QTest::newRow("there from the start") << 0 << false;
        QTest::newRow("comes up while waiting") << 4 << false;
    }
    void waitsThenSaysOnceThatTheAreaIsMissing()
    {
        QFETCH(int, availableFromLook);
        QFETCH(bool, boxShown);

        int looks = 0;
        // A value of -1 never succeeds and leaves looks untouched. With 4, the looks numbered 0 to
        // 3 fail and the fifth succeeds; with 0 the first one does.
        TrayWait wait(nullptr, [&] { return availableFromLook >= 0 && looks++ >= availableFromLook; });
        wait.start();
        // Only an area found at the first look ends the wait within start().
        QCOMPARE(wait.isWaiting(), availableFromLook != 0);

        // Well past the wait: whatever was to be shown has been shown, and only once.
        QTest::qWait(1500);
        QVERIFY(!wait.isWaiting());
        if (!boxShown) {
            QVERIFY(boxes.isEmpty());
            return;
        }
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().after >= 600, qPrintable(QString::number(boxes.first().after)));
        QCOMPARE(boxes.first().title, Dialogs::applicationTitle());
        QCOMPARE(boxes.first().text, TrayWait::missingMessage());
        QVERIFY(boxes.first().text.contains(QStringLiteral("área de notificação")));
        QVERIFY(boxes.first().text.contains(Dialogs::applicationTitle()));
    }
};

QTEST_MAIN(TestTrayWait)
#include "tst_traywait.moc"
