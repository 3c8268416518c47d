#include "Desktop.h"
#include "libFunctions.h"

#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <windows.h>

#include <optional>

// The desktop calls as Windows makes them: the manifest and icon of the executable, and addresses
// handed to the shell.

namespace {

// A resource of the executable, or nothing.
std::optional<QByteArray> resource(const QString &path, LPCWSTR type, LPCWSTR name)
{
    const HMODULE module = LoadLibraryExW(reinterpret_cast<LPCWSTR>(path.utf16()), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return std::nullopt;
    std::optional<QByteArray> bytes;
    if (const HRSRC found = FindResourceW(module, name, type)) {
        if (const HGLOBAL loaded = LoadResource(module, found))
            bytes = QByteArray(static_cast<const char *>(LockResource(loaded)), SizeofResource(module, found));
    }
    FreeLibrary(module);
    return bytes;
}

int groupIconCount(const QString &path)
{
    const HMODULE module = LoadLibraryExW(reinterpret_cast<LPCWSTR>(path.utf16()), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return -1;
    int count = 0;
    EnumResourceNamesW(
        module, RT_GROUP_ICON,
        [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR counter) -> BOOL {
            ++*reinterpret_cast<int *>(counter);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&count));
    FreeLibrary(module);
    return count;
}

// What the shell hands to the desktop's browser, as the recording browser of the test run wrote it
// down (a Unix path under Wine: drive Z: is the Unix root).
QString browserCallsPath()
{
    const QString path = qEnvironmentVariable("BREVORA_BROWSER_CALLS");
    return path.startsWith(QLatin1Char('/')) ? QStringLiteral("Z:") + path : path;
}

QStringList browserCalls()
{
    QFile file(browserCallsPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestDesktopWin : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Whether the test run put a recording browser in place of the desktop's; it starts with no calls.
    static bool recordingBrowser()
    {
        if (qEnvironmentVariableIsEmpty("BREVORA_BROWSER_CALLS"))
            return false;
        QFile::remove(browserCallsPath());
        return true;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void executableCarriesManifestAndIcon()
    {
        const QString exe = QStringLiteral(BREVORA_EXE_PATH);
        QVERIFY(groupIconCount(exe) >= 1);
        const std::optional<QByteArray> manifest = resource(exe, RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
        QVERIFY2(manifest, "Brevora.exe has no application manifest");

        QString controls, level, dpiAware, dpiAwareness;
        QByteArray text = *manifest;
        while (text.endsWith('\0')) // the resource may be padded
            text.chop(1);
        QXmlStreamReader xml(text);
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const auto name = xml.name();
            if (name == QLatin1String("assemblyIdentity")
                && xml.attributes().value(QLatin1String("name")) == QLatin1String("Microsoft.Windows.Common-Controls"))
                controls = xml.attributes().value(QLatin1String("version")).toString();
            else if (name == QLatin1String("requestedExecutionLevel"))
                level = xml.attributes().value(QLatin1String("level")).toString();
            else if (name == QLatin1String("dpiAware"))
                dpiAware = xml.readElementText();
            else if (name == QLatin1String("dpiAwareness"))
                dpiAwareness = xml.readElementText();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(controls, QStringLiteral("6.0.0.0"));
        QCOMPARE(level, QStringLiteral("asInvoker"));
        QCOMPARE(dpiAware, QStringLiteral("True/PM"));
        QVERIFY2(dpiAwareness.startsWith(QLatin1String("PerMonitorV2")), qPrintable(dpiAwareness));
    }

    void shellOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<bool>("opens");
        QTest::newRow("open") << QStringLiteral("http://127.0.0.1:27104/x") << QStringLiteral("open") << true;
        QTest::newRow("default verb") << QStringLiteral("http://127.0.0.1:27104/y") << QString() << true;
        QTest::newRow("empty address") << QString() << QStringLiteral("open") << false;
    }
    void shellOpen()
    {
        QFETCH(QString, url);
        QFETCH(QString, verb);
        QFETCH(bool, opens);
        if (!recordingBrowser())
            QSKIP("no recording browser here (the Wine test run puts one in place of the desktop's)");
        QCOMPARE(Desktop::shellOpen(url, 0, true, verb), opens);
        if (opens)
            QTRY_COMPARE_WITH_TIMEOUT(browserCalls(), QStringList{url}, 15000);
        else
            QTest::qWait(1000);
        QCOMPARE(browserCalls().size(), opens ? 1 : 0);
    }

    void callbrowserHandsOnlyWebAddressesToTheShell()
    {
        if (!recordingBrowser())
            QSKIP("no recording browser here (the Wine test run puts one in place of the desktop's)");
        // A local page of a kind that the test run has the shell open with the browser, so that a
        // plain call shows where it would go.
        QFile page(m_dir.filePath(QStringLiteral("page.brevorapage")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<html><body>Brevora</body></html>");
        page.close();
        const QString local = QUrl::fromLocalFile(page.fileName()).toString();
        QVERIFY(local.startsWith(QLatin1String("file:")));
        QVERIFY(Desktop::shellOpen(local, 0, true));
        QTRY_VERIFY_WITH_TIMEOUT(!browserCalls().isEmpty(), 15000);
        QVERIFY2(browserCalls().constFirst().contains(QLatin1String("page.brevorapage")),
                 qPrintable(browserCalls().join(' ')));

        // Callbrowser drops it and hands the web address on.
        QFile::remove(browserCallsPath());
        const QString web = QStringLiteral("https://127.0.0.1:27104/caixa?x=1&y=2");
        QCOMPARE(TlibFunctions::Callbrowser(0, local, QStringLiteral("open")), QString());
        QCOMPARE(TlibFunctions::Callbrowser(0, web, QStringLiteral("open")), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!browserCalls().isEmpty(), 15000);
        // Had the local page been handed on, it would have arrived by now.
        QTest::qWait(1500);
        QCOMPARE(browserCalls(), QStringList{web});
    }
};

QTEST_GUILESS_MAIN(TestDesktopWin)
#include "tst_desktop_win.moc"
