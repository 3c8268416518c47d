/*
 * Checks that a file version is read correctly from an ELF section and that damaged files give an
 * empty string. One test reads the record inside the running test program; the others describe an
 * image with ElfShape, turn it into bytes with buildElf, write it to a temporary directory and
 * read it back. The table of broken images bends a good one in one respect per row, so a failing
 * row points at one check in the reader. Truncation and pseudo-random damage then cover
 * combinations that the table does not list.
 */
#include "FileVersion.h"
#include "FileVersionRecord.h"
#include "FixtureFile.h"
#include "libFunctions.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <elf.h>

#include <cstring>
#include <optional>

// File versions outside Windows: read from the record the program carries in an ELF section of its own.

// This test program carries a version record of its own, built by the same macro and linker as the
// real executable, with a file version that differs from its product version.
BREVORA_DEFINE_FILE_VERSION_RECORD(1, 12, 0, 7, 1, 0, 0, 0);

namespace {

// What a hand-made ELF file looks like; each member can be bent to make a broken or hostile file.
struct ElfShape
{
    bool is64 = true;
    unsigned char byteOrder = ELFDATA2LSB;
    FileVersionRecord record{FileVersionRecordFormat::Signature,
                             FileVersionRecordFormat::StrucVersion,
                             FileVersionRecordFormat::pack(1, 12),
                             FileVersionRecordFormat::pack(0, 7),
                             FileVersionRecordFormat::pack(1, 0),
                             FileVersionRecordFormat::pack(0, 0),
                             0x3F,
                             0,
                             0,
                             1,
                             0,
                             0,
                             0};
    QByteArray sectionName = FileVersionRecordFormat::SectionName;
    quint32 recordType = SHT_PROGBITS;
    // An unset optional makes buildElf write the true value. A set one changes only the header
    // field, while the bytes and their places in the file stay the same.
    std::optional<quint64> recordSize;   // default: the record's size
    std::optional<quint64> recordOffset; // default: where it is written
    std::optional<quint64> sectionTable; // e_shoff
    std::optional<quint32> recordNameAt; // sh_name of the record section
    std::optional<quint64> namesSize;    // sh_size of the name table
    std::optional<quint16> namesIndex;   // e_shstrndx
    std::optional<quint16> sectionCount; // e_shnum
    std::optional<quint16> entrySize;    // e_shentsize
};

// The 32-bit and 64-bit ELF structures use the same member names, so one body serves both. The
// decltype casts narrow the 64-bit overrides to the width of the field.
template<typename Ehdr, typename Shdr>
QByteArray buildElf(const ElfShape &shape)
{
    // Layout: header, name table, record, section headers (null, names, record).
    QByteArray names("\0.shstrtab\0", 11);
    // The table so far is a NUL, the nine characters of .shstrtab and another NUL, so the record's
    // name starts at offset 11.
    const quint32 recordName = quint32(names.size());
    names.append(shape.sectionName).append('\0');

    // Reserves room for the header, which is filled in last because it needs the offset of the
    // section table.
    QByteArray file(int(sizeof(Ehdr)), '\0');
    const quint64 namesAt = quint64(file.size());
    file.append(names);
    const quint64 recordAt = quint64(file.size());
    file.append(reinterpret_cast<const char *>(&shape.record), int(sizeof shape.record));
    // Pads with zeros so that the section table starts at a multiple of 8.
    while (file.size() % 8)
        file.append('\0');
    const quint64 tableAt = quint64(file.size());

    Shdr sections[3];
    // Zeroing also produces entry 0, the null section that ELF requires. The rows on extended
    // numbering depend on its size and link being 0.
    std::memset(sections, 0, sizeof sections);
    // Offset 1 skips the leading NUL and points at .shstrtab.
    sections[1].sh_name = 1;
    sections[1].sh_type = SHT_STRTAB;
    sections[1].sh_offset = decltype(sections[1].sh_offset)(namesAt);
    sections[1].sh_size = decltype(sections[1].sh_size)(shape.namesSize.value_or(quint64(names.size())));
    sections[2].sh_name = shape.recordNameAt.value_or(recordName);
    sections[2].sh_type = shape.recordType;
    sections[2].sh_flags = SHF_ALLOC;
    sections[2].sh_offset = decltype(sections[2].sh_offset)(shape.recordOffset.value_or(recordAt));
    sections[2].sh_size = decltype(sections[2].sh_size)(shape.recordSize.value_or(sizeof shape.record));
    file.append(reinterpret_cast<const char *>(sections), int(sizeof sections));

    Ehdr header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = shape.is64 ? ELFCLASS64 : ELFCLASS32;
    // Only the identification byte changes; the other fields keep the byte order of the machine
    // running the test.
    header.e_ident[EI_DATA] = shape.byteOrder;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof header;
    header.e_shoff = decltype(header.e_shoff)(shape.sectionTable.value_or(tableAt));
    header.e_shentsize = shape.entrySize.value_or(quint16(sizeof(Shdr)));
    header.e_shnum = shape.sectionCount.value_or(3);
    header.e_shstrndx = shape.namesIndex.value_or(1);
    // Overwrites the zeros reserved at the start, so the offsets computed above stay valid.
    std::memcpy(file.data(), &header, sizeof header);
    return file;
}

QByteArray buildElf(const ElfShape &shape)
{
    return shape.is64 ? buildElf<Elf64_Ehdr, Elf64_Shdr>(shape) : buildElf<Elf32_Ehdr, Elf32_Shdr>(shape);
}

} // namespace

class TestFileVersionPosix : public QObject
{
    Q_OBJECT

private:
    // One directory serves all the tests and is removed together with the test object.
    QTemporaryDir m_dir;

    // truncatedElf and scrambledElf write the same name again and again, and rely on the new bytes
    // replacing the old file completely.
    QString write(const QString &name, const QByteArray &bytes)
    {
        return writeFixtureFile(QDir(m_dir.path()), name, bytes);
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void recordBuiltByTheMacro()
    {
        // Without an ELF record in this program there is nothing to read, so the test is skipped
        // instead of failing.
        if (!BREVORA_FILE_VERSION_RECORD_IN_ELF)
            QSKIP("the record macro only writes ELF files");
        // The file version, not the product version (1.0.0.0); no leading zeros, the zero kept.
        QCOMPARE(TlibFunctions::FileVersion(QCoreApplication::applicationFilePath()), QStringLiteral("1.12.0.7"));
    }

    void handMadeElf_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");

        const ElfShape good;
        QTest::newRow("64-bit") << buildElf(good) << QStringLiteral("1.12.0.7");
        ElfShape shape = good;
        shape.is64 = false;
        QTest::newRow("32-bit") << buildElf(shape) << QStringLiteral("1.12.0.7");
        shape = good;
        shape.record.dwFileVersionMS = FileVersionRecordFormat::pack(2, 0);
        shape.record.dwFileVersionLS = FileVersionRecordFormat::pack(0, 0);
        QTest::newRow("file 2.0.0.0, product 1.0.0.0") << buildElf(shape) << QStringLiteral("2.0.0.0");
        // Each part is a 16-bit word, so 65535 is the largest and must not come out as a negative
        // number.
        shape.record.dwFileVersionMS = FileVersionRecordFormat::pack(65535, 65535);
        shape.record.dwFileVersionLS = FileVersionRecordFormat::pack(65535, 65535);
        QTest::newRow("largest words") << buildElf(shape) << QStringLiteral("65535.65535.65535.65535");
        shape = good;
        // The extra 16 bytes fall on the padding and section table behind the record, so the
        // section still lies inside the file and only its length is unusual.
        shape.recordSize = sizeof(FileVersionRecord) + 16;
        QTest::newRow("section longer than the record") << buildElf(shape) << QStringLiteral("1.12.0.7");

        // Every row gets its own copy of the good shape, so changes do not add up. The expected
        // null QString compares equal to an empty one.
        const auto broken = [&](const char *name, auto bend) {
            ElfShape bent = good;
            bend(bent);
            QTest::newRow(name) << buildElf(bent) << QString();
        };
        broken("wrong signature", [](ElfShape &s) { s.record.dwSignature = 0xFEEF04BE; });
        broken("other section name", [](ElfShape &s) { s.sectionName = ".brevora_fileinfx"; });
        // Rules out a comparison that stops at the end of the wanted name, because a longer name
        // begins with the same characters.
        broken("longer section name", [](ElfShape &s) { s.sectionName = ".brevora_fileinfo2"; });
        broken("section too short", [](ElfShape &s) { s.recordSize = sizeof(FileVersionRecord) - 1; });
        // A section of this type occupies no bytes in the file, so its offset must not be followed
        // even though a good record lies there.
        broken("section without bytes", [](ElfShape &s) { s.recordType = SHT_NOBITS; });
        broken("record past the end", [](ElfShape &s) { s.recordOffset = 1u << 20; });
        // The offset is 2^64 - 9, so adding a record size of S wraps round to S - 9. A plain test
        // of offset plus size against the file size would pass.
        broken("record offset wraps", [](ElfShape &s) { s.recordOffset = ~quint64(0) - 8; });
        broken("section table past the end", [](ElfShape &s) { s.sectionTable = 1u << 20; });
        // The offset is 2^64 - 17, and three entries of 64 bytes wrap the end round to 175, which
        // lies inside the file.
        broken("section table offset wraps", [](ElfShape &s) { s.sectionTable = ~quint64(0) - 16; });
        broken("no section table", [](ElfShape &s) { s.sectionTable = 0; });
        broken("entries too small", [](ElfShape &s) { s.entrySize = 8; });
        broken("name table index out of range", [](ElfShape &s) { s.namesIndex = 7; });
        broken("name past the table", [](ElfShape &s) { s.recordNameAt = 4000; });
        // The record's name starts at offset 11, so a table of 15 bytes holds only its first four
        // characters.
        broken("name table cut inside the name", [](ElfShape &s) { s.namesSize = 15; });
        broken("name table larger than the file", [](ElfShape &s) { s.namesSize = 1u << 30; });
        // At 64 bytes an entry, 60000 entries would need 3,840,000 bytes, far more than this small
        // image has.
        broken("section count past the end", [](ElfShape &s) { s.sectionCount = 60000; });
        broken("big-endian file", [](ElfShape &s) { s.byteOrder = ELFDATA2MSB; });
        broken("unknown byte order", [](ElfShape &s) { s.byteOrder = 0; });
        // In ELF a count of 0 sends the reader to the size field of section 0 for the real count,
        // and that field is 0 here as well.
        broken("extended numbering, bad count", [](ElfShape &s) { s.sectionCount = 0; });
        // This index means that the real one is in the link field of section 0, which is 0 here
        // and so leads to the null section instead of the name table.
        broken("extended name index, bad link", [](ElfShape &s) { s.namesIndex = SHN_XINDEX; });
    }
    void handMadeElf()
    {
        QFETCH(QByteArray, bytes);
        // The row name becomes the file name, so a new row should not contain a slash, which would
        // point into a subdirectory.
        const QString path =
            write(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')), bytes);
        QTEST(FileVersion::read(path), "expected");
    }

    void truncatedElf()
    {
        // Every cut of a good file loses at least part of its section table, which comes last.
        const QByteArray whole = buildElf(ElfShape{});
        const QString path = m_dir.filePath(QStringLiteral("truncated"));
        // The complete file must be readable first; otherwise the empty answers below would prove
        // nothing.
        QCOMPARE(FileVersion::read(write(QStringLiteral("truncated"), whole)), QStringLiteral("1.12.0.7"));
        // Starts with an empty file and ends one byte short of the full length.
        for (int length = 0; length < whole.size(); ++length) {
            write(QStringLiteral("truncated"), whole.left(length));
            QVERIFY2(FileVersion::read(path).isEmpty(), qPrintable(QString::number(length)));
        }
    }

    void scrambledElf()
    {
        // Whatever the damage, the reader answers either nothing or a well-formed version.
        const QByteArray whole = buildElf(ElfShape{});
        // Five digits are enough for each part, since a 16-bit word ends at 65535.
        const QRegularExpression form(QStringLiteral("^(\\d{1,5}\\.){3}\\d{1,5}$"));
        // The fixed seed repeats the same damage on every run, so a failure can be reproduced.
        QRandomGenerator random(20240923);
        const QString path = m_dir.filePath(QStringLiteral("scrambled"));
        int answered = 0;
        for (int round = 0; round < 1000; ++round) {
            QByteArray bytes = whole;
            // Gives one to four changes. Two may hit the same byte, or a byte may receive the
            // value it already had.
            const int changes = 1 + random.bounded(4);
            for (int i = 0; i < changes; ++i)
                bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
            write(QStringLiteral("scrambled"), bytes);
            const QString version = FileVersion::read(path);
            QVERIFY2(version.isEmpty() || form.match(version).hasMatch(), qPrintable(version));
            // Counting the answers keeps the test from passing with a reader that returns nothing
            // for every file.
            answered += version.isEmpty() ? 0 : 1;
        }
        // Most single-byte damage lands outside what the reader looks at.
        QVERIFY(answered > 0);
    }
};

// Creates the QCoreApplication that applicationFilePath needs, without requiring a display.
QTEST_GUILESS_MAIN(TestFileVersionPosix)
#include "tst_fileversion_posix.moc"
