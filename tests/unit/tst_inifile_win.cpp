/*
 * Writes small settings files byte by byte and puts the same questions to IniFile and to
 * GetPrivateProfileStringW. cases() holds the files but no expected values: the system's answer is
 * the expectation, except for the entries in differences(), which state what the program reads
 * instead. The second test goes the other way: IniFile::update() changes a file, then both readers
 * must return the value that was given. Each row works on a new file in a temporary directory, so
 * rows do not affect one another.
 */
#include "IniFile.h"
#include "Utf16Text.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

// The settings file as the program reads it, against Windows' own private-profile functions on the
// same files. Where the two still read a file differently, the difference is listed below with the
// reason; anything else that differs fails.

namespace {

// Passed as the default to both readers, so that a missing key and an empty value tell apart.
const QString Missing = QStringLiteral("<none>");

struct Query
{
    QString section;
    QString key;
};

struct Case
{
    // Also the key by which differences() refers to the case, so renaming it here means renaming
    // it there.
    const char *name;
    QByteArray file;
    QList<Query> extra; // asked besides the four keys of CONFIG
};

// The differences that remain, and why the program keeps its own reading.
struct Difference
{
    // Must equal the name in cases() letter for letter; otherwise the entry is not found and the
    // row is held to the system's reading.
    const char *caseName;
    // The bare key for the section CONFIG; for another section it is "section/key", such as
    // OUTRA/K, as readsAsWindowsReads() builds it.
    const char *key;
    QString program; // what the program reads
    // Printed with the system's reading when the row runs, so the reason shows in the test log.
    const char *why;
};

// A literal with the NULs inside it.
template<qsizetype N>
QByteArray bytes(const char (&text)[N])
{
    // N counts the literal's closing NUL, which is left out. Giving the size keeps the inner NULs,
    // where a plain conversion from const char * would stop at the first one.
    return QByteArray(text, N - 1);
}

// The result starts with the 2-byte order mark; the case that needs a file without it cuts it off
// with sliced(2).
QByteArray utf16le(const QString &text)
{
    return utf16(text, true);
}

QByteArray utf16be(const QString &text)
{
    return utf16(text, false);
}

// Each file is asked for LOGIN, ESTADO, CITY and ENTIDADE even where it lacks some of them: with
// only LOGIN in the file, the other three rows check that both readers fall back to the default.
const QList<Case> &cases()
{
    static const QList<Case> table = {
        {"CRLF", "[CONFIG]\r\nLOGIN=ana\r\nESTADO=SP\r\nCITY=3550308\r\nENTIDADE=1001\r\n", {}},
        {"LF", "[CONFIG]\nLOGIN=ana\nESTADO=SP\nCITY=3550308\nENTIDADE=1001\n", {}},
        {"CR alone", "[CONFIG]\rLOGIN=ana\rESTADO=SP\rCITY=3550308\rENTIDADE=1001\r", {}},
        {"line ends mixed", "[CONFIG]\r\nLOGIN=ana\nESTADO=SP\rCITY=1\r\r\n\n\rENTIDADE=2", {}},
        {"no line end at the end", "[CONFIG]\nLOGIN=ana", {}},
        {"empty file", "", {}},
        {"letter case", "[config]\nLogin=ana\nestado=SP\nCiTy=7\n", {{"Config", "ENTIDADE"}}},
        {"blanks around names and values",
         "  [CONFIG]  \n  LOGIN   =   ana maria   \n\tESTADO\t=\tSP\t\n\v\fCITY\f=\v7\n\n   \n\t\nENTIDADE=1\n",
         {}},
        {"blanks inside a section name", "[ CONFIG ]\nLOGIN=ana\n[\tOUTRA\t]\nK=v\n", {{"OUTRA", "K"}}},
        {"Ctrl-Z", "[CONFIG]\nLOGIN=ana\x1A\nESTADO=\x1ASP\n\x1A", {}},
        {"double quotes", "[CONFIG]\nLOGIN=\"ana\"\nESTADO=\" SP \"\nCITY=\"\"\nENTIDADE=\"\n", {}},
        {"single quotes", "[CONFIG]\nLOGIN='maria'\nESTADO=' SP '\nCITY=''\nENTIDADE='\n", {}},
        {"quotes that do not match", "[CONFIG]\nLOGIN=\"ana'\nESTADO='ana\"\nCITY=\"a\"b\nENTIDADE=a\"b\"\n", {}},
        {"quotes doubled", "[CONFIG]\nLOGIN=\"\"ana\"\"\nESTADO=''x''\nCITY=\"'x'\"\nENTIDADE='\"x\"'\n", {}},
        {"quotes and blanks", "[CONFIG]\nLOGIN=   \"  ana  \"   \nESTADO=\" SP\" \nCITY= 'x' y\n", {}},
        {"duplicate keys", "[CONFIG]\nLOGIN=primeiro\nLOGIN=segundo\nlogin=terceiro\nESTADO=SP\nESTADO=RJ\n", {}},
        {"duplicate sections",
         "[CONFIG]\nLOGIN=primeiro\n[OUTRA]\nX=1\n[config]\nLOGIN=segundo\nESTADO=SP\n[OUTRA]\nY=2\n",
         {{"OUTRA", "X"}, {"OUTRA", "Y"}}},
        {"comments",
         "; comentario\n[CONFIG]\n;LOGIN=comentado\n#ESTADO=cerquilha\nLOGIN=ana ; fica\nESTADO=SP # fica\n"
         "CITY=7;8\n",
         {{"CONFIG", ";LOGIN"}, {"CONFIG", "#ESTADO"}}},
        {"keys without =", "[CONFIG]\nLOGIN\nLOGIN=ana\nESTADO\nCITY  \n", {}},
        {"keys before any section", "LOGIN=fora\n[CONFIG]\nESTADO=SP\n", {{"", "LOGIN"}}},
        {"empty values", "[CONFIG]\nLOGIN=\nESTADO=   \nCITY= \t \n", {}},
        {"equals signs", "[CONFIG]\nLOGIN=a=b\n=sem nome\nESTADO==SP\nCITY =  = 7\n", {{"CONFIG", ""}}},
        {"section header with more on the line",
         "[CONFIG] ; comentario\nLOGIN=ana\n[OUTRA]x]y\nK=v\n",
         {{"OUTRA]x", "K"}}},
        {"section header not closed", "[OUTRA]\nA=1\n[CONFIG\nLOGIN=ana\n", {{"OUTRA", "LOGIN"}, {"OUTRA", "[CONFIG"}}},
        {"NUL in a value", bytes("[CONFIG]\nLOGIN=ana\0maria\nESTADO= SP \0x\nCITY=\"7\"\0junk\nENTIDADE=\0\n"), {}},
        {"NUL in a name", bytes("[CONFIG]\nLOGIN\0x=ana\nESTA\0DO=SP\n[OUTRA\0y]\nK=v\n"), {{"OUTRA", "K"}}},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF[CONFIG]\r\nLOGIN=Jo\xC3\xA3o\r\nESTADO=SP\r\n", {}},
        {"UTF-8 without byte order mark", "[CONFIG]\r\nLOGIN=Jo\xC3\xA3o\r\nESTADO=SP\r\n", {}},
        {"Windows-1252", "[CONFIG]\r\nLOGIN=Jo\xE3o\r\nESTADO=S\xE3o Paulo\r\n", {}},
        {"UTF-16LE",
         utf16le(QStringLiteral("[CONFIG]\r\nLOGIN=João\r\nESTADO='SP'\r\nCITY=3550308\r\nENTIDADE=1001\r\n")),
         {}},
        {"UTF-16BE",
         utf16be(QStringLiteral("[CONFIG]\r\nLOGIN=João\r\nESTADO='SP'\r\nCITY=3550308\r\nENTIDADE=1001\r\n")),
         {}},
        {"UTF-16LE, LF and CR", utf16le(QStringLiteral("[config]\nlogin = \"Conceição\" \rESTADO=SP")), {}},
        {"UTF-16LE of odd length", utf16le(QStringLiteral("[CONFIG]\r\nLOGIN=ana\r\nESTADO=SP")) + 'X', {}},
        {"UTF-16LE, only the byte order mark", utf16le(QString()), {}},
        {"UTF-16LE without byte order mark", utf16le(QStringLiteral("[CONFIG]\r\nLOGIN=ana\r\n")).sliced(2), {}},
        {"UTF-16LE, Unicode blanks",
         utf16le(QStringLiteral("[CONFIG]\r\nLOGIN=\u00A0ana\u00A0\r\nESTADO=\u3000SP\u2003\r\nCITY\u00A0=7\r\n")),
         {}},
        {"UTF-16LE, NUL and quotes",
         utf16le(QStringLiteral("[CONFIG]\r\nLOGIN='ana'") + QChar(0) + QStringLiteral("x\r\nESTADO=\"\"\r\n")),
         {}},
    };
    return table;
}

// An entry excuses one key of one case and not the whole case; the other keys of that file must
// still agree with the system.
const QList<Difference> &differences()
{
    static const QList<Difference> table = {
        {"UTF-8 without byte order mark", "LOGIN", QStringLiteral("João"),
         "the program writes UTF-8 and reads back what it wrote; without a byte order mark the system reads "
         "the ANSI code page (bytes that are not UTF-8 read alike, see Windows-1252)"},
        {"UTF-16LE of odd length", "ESTADO", QStringLiteral("SP"),
         "an odd last byte is half a character, which the program keeps as a byte and does not read; the "
         "system reads it as a whole character"},
    };
    return table;
}

// Null means that no difference is listed and both readers must agree. The pointer goes into the
// static table, so it stays valid after the return.
const Difference *listedDifference(const QString &caseName, const QString &key)
{
    for (const Difference &difference : differences())
        if (caseName == QLatin1String(difference.caseName) && key == QLatin1String(difference.key))
            return &difference;
    return nullptr;
}

// Asks Windows for one value. The path must be a full one, since the function looks for a bare
// file name in the Windows directory. Empty names still go as pointers to an empty string; a null
// pointer would ask for a list of names instead.
QString systemRead(const QString &path, const QString &section, const QString &key)
{
    std::vector<wchar_t> buffer(4096);
    // The native path is a temporary that lives until the end of this statement, so its utf16()
    // pointer holds for the call. A value too long for the 4096 characters would come back cut.
    const DWORD length =
        GetPrivateProfileStringW(reinterpret_cast<LPCWSTR>(section.utf16()), reinterpret_cast<LPCWSTR>(key.utf16()),
                                 reinterpret_cast<LPCWSTR>(Missing.utf16()), buffer.data(), DWORD(buffer.size()),
                                 reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()));
    // The length returned leaves out the closing NUL, so exactly the characters of the value are
    // taken.
    return QString::fromWCharArray(buffer.data(), int(length));
}

QString visible(const QString &text)
{
    QString shown;
    for (const QChar c : text)
        shown += c.unicode() >= 0x20 && c.unicode() < 0x7F
                     ? QString(c)
                     : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    return QLatin1Char('<') + shown + QLatin1Char('>');
}

} // namespace

class TestIniFileWin : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_files = 0;

    // Each file a name of its own: the system keeps files it has read, and a file rewritten within the
    // same tick of its clock could be answered from what it kept.
    QString writeFile(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("case%1.ini").arg(++m_files));
        QFile file(path);
        // An empty path tells the caller of the failure, since a check made here could not end the
        // test function that called it.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        // The file closes as it goes out of scope, which flushes its buffer before either reader
        // opens the path.
        return path;
    }

private slots:
    void readsAsWindowsReads_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("caseName");
        for (const Case &entry : cases()) {
            QList<Query> queries = {{QStringLiteral("CONFIG"), QStringLiteral("LOGIN")},
                                    {QStringLiteral("CONFIG"), QStringLiteral("ESTADO")},
                                    {QStringLiteral("CONFIG"), QStringLiteral("CITY")},
                                    {QStringLiteral("CONFIG"), QStringLiteral("ENTIDADE")}};
            // Questions about other sections or oddly spelled names come after the four common
            // ones.
            queries += entry.extra;
            for (const Query &query : queries)
                QTest::addRow("%s: [%s] %s", entry.name, qPrintable(query.section), qPrintable(query.key))
                    << entry.file << query.section << query.key << QString::fromLatin1(entry.name);
        }
    }
    void readsAsWindowsReads()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, caseName);
        const QString path = writeFile(file);
        QVERIFY(!path.isEmpty());

        const QString program = IniFile(path).readString(section, key, Missing);
        const QString system = systemRead(path, section, key);
        // The section is compared in exact letter case, so a query for "Config" is looked up as
        // Config/ENTIDADE and not under the bare key.
        const Difference *listed =
            listedDifference(caseName, section == QLatin1String("CONFIG") ? key : section + u'/' + key);
        if (!listed) {
            QVERIFY2(program == system,
                     qPrintable(
                         QStringLiteral("the program reads %1, the system %2").arg(visible(program), visible(system))));
            return;
        }
        // A listed difference is checked as strictly as an agreement: the program must read
        // exactly the value in the table.
        QVERIFY2(
            program == listed->program,
            qPrintable(
                QStringLiteral("the program reads %1, listed as %2").arg(visible(program), visible(listed->program))));
        qInfo("%s: the system reads %s (%s)", qPrintable(caseName), qPrintable(visible(system)), listed->why);
        // The system must still read something else. Once both agree, the row fails until the
        // entry is removed, so the list cannot go stale.
        QVERIFY2(
            system != program,
            qPrintable(QStringLiteral("listed as a difference, but the system reads the same %1: take it off the list")
                           .arg(visible(system))));
    }

    // What a save writes, the system reads back as it was given: values that start and end with a
    // quote or a blank included, in a file of each encoding.
    void writesWhatWindowsReadsBack_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("value");
        // The first file exists but holds no bytes, so update() has to create the section too. The
        // others already have a LOGIN to replace, each in its own encoding or line ending.
        const QList<QPair<const char *, QByteArray>> files = {
            {"new file", QByteArray()},
            {"UTF-8 byte order mark", QByteArray("\xEF\xBB\xBF[CONFIG]\r\nLOGIN=velho\r\n")},
            {"UTF-16LE", utf16le(QStringLiteral("[CONFIG]\r\nLOGIN=velho\r\n"))},
            {"UTF-16BE", utf16be(QStringLiteral("[CONFIG]\nLOGIN=velho\n"))},
            {"CR alone", QByteArray("[CONFIG]\rLOGIN=velho\r")}};
        // The system strips one matching pair of quotes and the blanks around a value, so 'ana' or
        // "  ana  " written as it stands would come back changed. The last value is empty and must
        // read back as empty, not as missing.
        const QStringList values = {QStringLiteral("ana"),     QStringLiteral("'ana'"),    QStringLiteral("\"ana\""),
                                    QStringLiteral("' ana '"), QStringLiteral("  ana  "),  QStringLiteral("'"),
                                    QStringLiteral("\""),      QStringLiteral("''"),       QStringLiteral("\"\""),
                                    QStringLiteral("'ana\""),  QStringLiteral("a'b'"),     QStringLiteral("=ana"),
                                    QStringLiteral("ana ; x"), QStringLiteral("[CONFIG]"), QString()};
        // Five files by fifteen values give 75 rows; the loop below adds one more for each of the
        // three files that start with a byte order mark.
        for (const auto &[name, file] : files)
            for (const QString &value : values)
                QTest::addRow("%s: %s", name, qPrintable(visible(value))) << file << value;
        // Beyond ASCII only where the file says its encoding: without a byte order mark the system reads
        // the ANSI code page, the program UTF-8.
        for (const auto &[name, file] : files)
            if (file.startsWith("\xEF\xBB\xBF") || file.startsWith("\xFF\xFE") || file.startsWith("\xFE\xFF"))
                QTest::addRow("%s: beyond ASCII", name) << file << QStringLiteral("João Conceição \u20AC");
    }
    void writesWhatWindowsReadsBack()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, value);
        const QString path = writeFile(file);
        QVERIFY(!path.isEmpty());
        // None of the starting files has ESTADO, so one call covers both adding a key and setting
        // LOGIN.
        IniFile(path).update(QStringLiteral("CONFIG"),
                             {{QStringLiteral("LOGIN"), value}, {QStringLiteral("ESTADO"), QStringLiteral("SP")}});
        QCOMPARE(visible(systemRead(path, QStringLiteral("CONFIG"), QStringLiteral("LOGIN"))), visible(value));
        QCOMPARE(systemRead(path, QStringLiteral("CONFIG"), QStringLiteral("ESTADO")), QStringLiteral("SP"));
        // A new IniFile reads the path again, so the value comes from the file and not from the
        // object that wrote it.
        QCOMPARE(IniFile(path).readString(QStringLiteral("CONFIG"), QStringLiteral("LOGIN"), Missing), value);
    }
};

// Runs with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestIniFileWin)
#include "tst_inifile_win.moc"
