#include "Desktop.h"

#include <QDesktopServices>
#include <QtTest>

// The desktop calls as they are made outside Windows: addresses handed to the desktop's URL handler.

// Takes the place of the desktop's browser for web addresses while a test runs.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};

class TestDesktopPosix : public QObject
{
    Q_OBJECT

private slots:
    void shellOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<bool>("opens");
        QTest::newRow("open") << QStringLiteral("http://127.0.0.1:27104/x") << QStringLiteral("open") << true;
        QTest::newRow("default verb") << QStringLiteral("http://127.0.0.1:27104/x") << QString() << true;
        QTest::newRow("other verb") << QStringLiteral("http://127.0.0.1:27104/x") << QStringLiteral("print") << false;
        QTest::newRow("empty address") << QString() << QStringLiteral("open") << false;
    }
    void shellOpen()
    {
        QFETCH(QString, url);
        QFETCH(QString, verb);
        QFETCH(bool, opens);
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        const bool accepted = Desktop::shellOpen(url, 0, true, verb);
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(accepted, opens);
        QCOMPARE(catcher.urls.size(), opens ? 1 : 0);
        if (opens)
            QCOMPARE(catcher.urls[0], QUrl(url));
    }
};

QTEST_GUILESS_MAIN(TestDesktopPosix)
#include "tst_desktop_posix.moc"
