#include "FileVersion.h"
#include "libFunctions.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

#include <cstddef>
#include <cstring>

// File versions as Windows keeps them: the fixed record of the version resource. This program's own
// resource (tst_fileversion_win.rc) gives its file a version that differs from its product version.

namespace {

// Where the fixed file-information record of a program's version resource begins in its file: found
// by its signature within the resource section only (the same words can stand elsewhere, in code or
// constants).
qsizetype fixedInfoOffset(const QByteArray &file)
{
    if (file.size() < qsizetype(sizeof(IMAGE_DOS_HEADER)))
        return -1;
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, file.constData(), sizeof dos);
    IMAGE_NT_HEADERS64 nt;
    if (dos.e_lfanew <= 0 || file.size() < dos.e_lfanew + qsizetype(sizeof nt))
        return -1;
    std::memcpy(&nt, file.constData() + dos.e_lfanew, sizeof nt);
    const qsizetype sections =
        dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    for (int i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        const qsizetype at = sections + i * qsizetype(sizeof section);
        if (file.size() < at + qsizetype(sizeof section))
            return -1;
        std::memcpy(&section, file.constData() + at, sizeof section);
        if (std::memcmp(section.Name, ".rsrc", 6) != 0)
            continue;
        const quint32 signature = 0xFEEF04BDu;
        const qsizetype found = file.mid(section.PointerToRawData, section.SizeOfRawData)
                                    .indexOf(QByteArray(reinterpret_cast<const char *>(&signature), sizeof signature));
        return found < 0 ? -1 : section.PointerToRawData + found;
    }
    return -1;
}

} // namespace

class TestFileVersionWin : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void fileVersionNotProductVersion()
    {
        // This program's resource: file version 1.12.0.7, product version 1.0.0.0.
        QCOMPARE(TlibFunctions::FileVersion(QCoreApplication::applicationFilePath()), QStringLiteral("1.12.0.7"));
    }

    void patchedVersionRecord_data()
    {
        QTest::addColumn<quint32>("signature");
        QTest::addColumn<quint32>("fileMS");
        QTest::addColumn<quint32>("fileLS");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file 2.0.0.0, product 1.0.0.0") << 0xFEEF04BDu << 0x00020000u << 0u << QStringLiteral("2.0.0.0");
        QTest::newRow("largest words") << 0xFEEF04BDu << 0xFFFFFFFFu << 0xFFFFFFFFu
                                       << QStringLiteral("65535.65535.65535.65535");
        QTest::newRow("wrong signature") << 0xFEEF04BEu << 0x00020000u << 0u << QString();
    }
    void patchedVersionRecord()
    {
        // A copy of this program with its version record rewritten in place.
        QFETCH(quint32, signature);
        QFETCH(quint32, fileMS);
        QFETCH(quint32, fileLS);
        QFile self(QCoreApplication::applicationFilePath());
        QVERIFY(self.open(QIODevice::ReadOnly));
        QByteArray bytes = self.readAll();
        const qsizetype at = fixedInfoOffset(bytes);
        QVERIFY(at > 0);
        const quint32 words[] = {signature, 0x00010000u, fileMS, fileLS};
        std::memcpy(bytes.data() + at, words, sizeof words);
        const QString path =
            m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).remove(QLatin1Char(',')) + ".exe");
        QFile copy(path);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        QCOMPARE(copy.write(bytes), bytes.size());
        copy.close();
        QTEST(FileVersion::read(path), "expected");
    }
};

QTEST_GUILESS_MAIN(TestFileVersionWin)
#include "tst_fileversion_win.moc"
