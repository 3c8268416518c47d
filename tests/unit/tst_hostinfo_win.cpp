#include "HostInfo.h"
#include "controllers/gw.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <windows.h>

// The machine as Windows describes it, which the development-machine probe sends.
class TestHostInfoWin : public QObject
{
    Q_OBJECT

private slots:
    void computerNameIsTheSystemsOwn()
    {
        // Windows announces the same name to every program in COMPUTERNAME.
        const QString announced = qEnvironmentVariable("COMPUTERNAME");
        QVERIFY(!announced.isEmpty());
        QCOMPARE(HostInfo::computerName(), announced);
        QCOMPARE(getHostName(), announced);
    }

    void volumeSerialOfTheSystemDrive()
    {
        // The command interpreter's "vol" reads the same serial by itself: "XXXX-XXXX" in its own words.
        QProcess vol;
        vol.start(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QStringLiteral("vol"), QStringLiteral("C:")});
        QVERIFY(vol.waitForFinished(30000));
        const QString said = QString::fromLocal8Bit(vol.readAllStandardOutput());
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("\\b([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})\\b")).match(said);
        QVERIFY2(match.hasMatch(), qPrintable(said));
        const QString fromVol = (match.captured(1) + match.captured(2)).toUpper();

        const std::optional<quint32> serial = HostInfo::volumeSerialNumber(QStringLiteral("C"));
        QVERIFY(serial);
        QCOMPARE(formatVolumeSerial(*serial), fromVol);
        QCOMPARE(getVolumeSerial(QStringLiteral("C")), fromVol);

        // The test run may have given the drive a serial of its own choosing.
        const QString given = qEnvironmentVariable("BREVORA_TEST_VOLUME_SERIAL");
        if (!given.isEmpty())
            QCOMPARE(fromVol, given.toUpper());
    }

    void driveThatDoesNotExistHasNoSerial()
    {
        const DWORD drives = GetLogicalDrives();
        int unused = 25;
        while (unused >= 2 && (drives & (1u << unused)))
            --unused;
        QVERIFY(unused >= 2);
        QCOMPARE(HostInfo::volumeSerialNumber(QString(QChar(u'A' + unused))), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestHostInfoWin)
#include "tst_hostinfo_win.moc"
