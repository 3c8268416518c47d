/*
 * Checks how FileVersion reads an executable's version record, which addresses Callbrowser hands
 * to its opener, and how Desktop::panelStrip finds the strip a desktop panel takes up. The version
 * tests use executables from the build and files written to a temporary directory. The browser
 * tests start no browser: RecordingOpener swaps the program-wide opener for one that stores its
 * arguments, and restores the former one when it goes out of scope. The panel tests work on plain
 * rectangles.
 */
#include "Desktop.h"
#include "FixtureFile.h"
#include "VersionRecord.h"
#include "libFunctions.h"

#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>
#include <vector>

namespace {

// Puts the test's fixtures into the call that a test replaces, and the shell back afterwards.
class RecordingOpener
{
public:
    struct Call
    {
        WId handle;
        QString url;
        QString operation;
    };

    // The old opener is saved in the initialiser, before the body overwrites it. The lambda holds
    // this, so the object must stay at one address while the lambda is installed.
    RecordingOpener() : m_saved(TlibFunctions::openerForTests())
    {
        TlibFunctions::openerForTests() = [this](WId handle, const QString &url, const QString &operation) {
            calls.push_back({handle, url, operation});
        };
    }
    // This runs before calls is destroyed, so the installed lambda never outlives the list it
    // writes to.
    ~RecordingOpener() { TlibFunctions::openerForTests() = m_saved; }

    std::vector<Call> calls;

private:
    TlibFunctions::Opener m_saved;
};

} // namespace

class TestLibFunctions : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &bytes)
    {
        return writeFixtureFile(QDir(m_dir.path()), name, bytes);
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void ownExecutable()
    {
        // The program's own record, from the project version, is what its tray menu shows.
        const QString expected = QStringLiteral("%1.%2.%3.%4")
                                     .arg(BREVORA_VERSION_MAJOR)
                                     .arg(BREVORA_VERSION_MINOR)
                                     .arg(BREVORA_VERSION_PATCH)
                                     .arg(BREVORA_VERSION_TWEAK);
        // Pins the number itself, so a change of the project version has to be made here too.
        QCOMPARE(expected, QStringLiteral("2.0.0.0"));
        QCOMPARE(TlibFunctions::FileVersion(QStringLiteral(BREVORA_EXE_PATH)), expected);
    }

    void executableWithoutRecord()
    {
        // The stand-in is a real executable of the same build that carries no record.
        QVERIFY(QFileInfo(QStringLiteral(BREVORA_STANDIN_EXE)).isFile());
        QCOMPARE(TlibFunctions::FileVersion(QStringLiteral(BREVORA_STANDIN_EXE)), QString());
    }

    void notAnExecutable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("text file") << write(QStringLiteral("readme.txt"), "Brevora 2.0.0.0\nversão\n");
        QTest::newRow("empty file") << write(QStringLiteral("empty"), QByteArray());
        // The literal is split because E is a hex digit and would otherwise be read as part of the
        // \x7f escape. The file ends after these four bytes, where the rest of a header would
        // follow.
        QTest::newRow("only the magic") << write(QStringLiteral("magic"), QByteArray("\x7f"
                                                                                     "ELF"));
        QTest::newRow("missing path") << m_dir.filePath(QStringLiteral("absent/Brevora"));
        QTest::newRow("directory") << m_dir.path();
        QTest::newRow("empty path") << QString();
    }
    void notAnExecutable()
    {
        QFETCH(QString, path);
        QCOMPARE(TlibFunctions::FileVersion(path), QString());
    }

    // Only http and https addresses with a host are handed on, and the scheme may be in capitals.
    // The text is not trimmed first: a leading blank is enough to refuse it.
    void callbrowserHandsOnWebAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("handedOn");
        QTest::newRow("http") << QStringLiteral("http://127.0.0.1:27104") << true;
        QTest::newRow("https with path and query") << QStringLiteral("https://127.0.0.1/caixa?x=1&y=2") << true;
        QTest::newRow("scheme in capitals") << QStringLiteral("HTTPS://127.0.0.1/") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("windows program") << QStringLiteral("C:\\Windows\\System32\\calc.exe") << false;
        QTest::newRow("unix program") << QStringLiteral("/usr/bin/xterm") << false;
        QTest::newRow("network share") << QStringLiteral("\\\\127.0.0.1\\share\\setup.exe") << false;
        QTest::newRow("relative file") << QStringLiteral("setup.exe") << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/setup.exe") << false;
        QTest::newRow("shell protocol") << QStringLiteral("ms-settings:") << false;
        QTest::newRow("blank before the scheme") << QStringLiteral(" http://127.0.0.1/") << false;
        QTest::newRow("no host") << QStringLiteral("http:///etc/passwd") << false;
        QTest::newRow("scheme only") << QStringLiteral("https://") << false;
        QTest::newRow("http lookalike") << QStringLiteral("httpx://127.0.0.1/") << false;
    }
    void callbrowserHandsOnWebAddresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, handedOn);
        RecordingOpener opener;
        const WId owner = WId(0x1234);
        // The result is empty whether the address was handed on or refused, so the recorded calls
        // are the only sign of which it was.
        QCOMPARE(TlibFunctions::Callbrowser(owner, url, QStringLiteral("open")), QString());
        if (!handedOn) {
            QCOMPARE(opener.calls.size(), size_t(0));
            return;
        }
        QCOMPARE(opener.calls.size(), size_t(1));
        QCOMPARE(opener.calls[0].handle, owner);
        QCOMPARE(opener.calls[0].url, url);
        QCOMPARE(opener.calls[0].operation, QStringLiteral("open"));
    }

    void panelStrip_data()
    {
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("strip"); // null: no panel
        const QRect hd(0, 0, 1920, 1080);
        QTest::newRow("bottom panel") << hd << QRect(0, 0, 1920, 1040) << QRect(0, 1040, 1920, 40);
        QTest::newRow("top panel") << hd << QRect(0, 28, 1920, 1052) << QRect(0, 0, 1920, 28);
        QTest::newRow("left panel") << hd << QRect(60, 0, 1860, 1080) << QRect(0, 0, 60, 1080);
        QTest::newRow("right panel") << hd << QRect(0, 0, 1860, 1080) << QRect(1860, 0, 60, 1080);
        // The available area runs from 28 to 28 + 1012 = 1040, which leaves 28 above and 40 below;
        // the lower strip is the one returned.
        QTest::newRow("top and bottom: bottom wins") << hd << QRect(0, 28, 1920, 1012) << QRect(0, 1040, 1920, 40);
        QTest::newRow("second screen") << QRect(1920, 0, 1280, 1024) << QRect(1920, 0, 1280, 994)
                                       << QRect(1920, 994, 1280, 30);
        QTest::newRow("no panel") << hd << hd << QRect();
        // An empty available area means no panel, not a panel that covers the whole screen.
        QTest::newRow("nothing available") << hd << QRect() << QRect();
    }
    void panelStrip()
    {
        QFETCH(QRect, geometry);
        QFETCH(QRect, available);
        QFETCH(QRect, strip);
        const std::optional<QRect> found = Desktop::panelStrip(geometry, available);
        QCOMPARE(found.has_value(), !strip.isNull());
        if (found)
            QCOMPARE(*found, strip);
    }

    void callbrowserNeverThrows()
    {
        RecordingOpener opener;
        // The recorder serves here only to restore the opener afterwards; its own lambda is
        // replaced at once.
        TlibFunctions::openerForTests() = [](WId, const QString &, const QString &) {
            throw std::runtime_error("no browser");
        };
        QString result = QStringLiteral("untouched");
        try {
            // The address has to be one that is handed on, or the throwing opener would never run.
            result = TlibFunctions::Callbrowser(0, QStringLiteral("https://127.0.0.1/"), QStringLiteral("open"));
        } catch (...) {
            QFAIL("Callbrowser let an exception out");
        }
        QCOMPARE(result, QString());
    }
};

QTEST_GUILESS_MAIN(TestLibFunctions)
#include "tst_libfunctions.moc"
