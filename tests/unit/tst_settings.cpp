/*
 * Tests how the login settings are read from and written to config.ini, using real files and
 * comparing the results down to the byte. init() points the executable's folder, the user's folder
 * and the machine-wide path into a fresh temporary directory, and cleanup() takes those overrides
 * and the shared instance away again, so tests do not see one another's state. A typical test puts
 * bytes in place with writeConfig(), runs Load or Save on a TUuarioLogin, then checks the values
 * through a newly loaded object or the raw bytes through readConfig(). Functions ending in _data
 * supply the rows for the test of the same name. Further tests cover the choice of settings
 * folder, saves stopped midway and the opening of the log file.
 */
#include "AppError.h"
#include "AppPaths.h"
#include "IniFile.h"
#include "LegacyText.h"
#include "RegularFile.h"
#include "TestSeams.h"
#include "Utf16Text.h"
#include "UuarioLogin.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// A false result makes the callers skip their FIFO row rather than fail. mkfifo also fails when
// something already has that name, so the path must be free. Mode 0600 lets the test's own user
// open both ends.
bool makeFifo(const QByteArray &path)
{
    return ::mkfifo(path.constData(), 0600) == 0;
}

// Opening the write end (without waiting for a reader) and closing it again gives a reader stuck in
// its open an empty file.
void releaseFifoReader(const QByteArray &path)
{
    // With O_NONBLOCK this open fails with ENXIO while no reader has the FIFO open or is waiting
    // in its open. That is why a negative descriptor is passed over quietly and why the callers
    // repeat the call until the reader is through.
    const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
}
// Opening the read end (without waiting for a writer) sets a writer stuck in its open free.
void releaseFifoWriter(const QByteArray &path)
{
    // Opening a FIFO for reading with O_NONBLOCK succeeds at once even when there is no writer, so
    // a single call is enough for a writer that is already waiting. Closing straight away leaves
    // nothing open in the test process.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
}
#else
// Without FIFOs the answer is false, so the FIFO rows end in QSKIP. The two release functions
// below are empty so that the tests compile unchanged here.
bool makeFifo(const QByteArray &)
{
    return false;
}
void releaseFifoReader(const QByteArray &)
{}
void releaseFifoWriter(const QByteArray &)
{}
#endif

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() before and cleanup()
// after each test function, and for each data row too. The helpers stay above that section because
// a slot without parameters there would be run as a test.
class TestSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Holds the override of the machine-wide path for as long as the object lives. It sits behind
    // a pointer so that a test can end the override early with reset(), as
    // machineWidePathIsTheBuildsSetting() does.
    std::unique_ptr<ScopedOverride<std::optional<QString>>> m_machine;

    // Matches the file the program uses as long as the temporary directory, which init() names as
    // the executable's folder, is the settings folder chosen. Tests that set other folders work
    // out their own paths.
    QString configPath() const { return m_dir->filePath(QStringLiteral("config.ini")); }
    // init() does not create this file or its folders, so a test has no machine-wide defaults
    // unless it writes them with writeFile().
    QString machinePath() const { return m_dir->filePath(QStringLiteral("etc/brevora/config.ini")); }

    // Replaces the whole file. QVERIFY returns from this helper alone: a failed open is recorded
    // as a failure, but the calling test carries on.
    void writeConfig(const QByteArray &text)
    {
        // The file is opened without QIODevice::Text, so Windows does not turn \n into \r\n and
        // the test's bytes reach the disk as given. The byte comparisons depend on this.
        QFile file(configPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // A missing file and an empty one both give an empty array.
    // interruptedSaveLeavesOldOrNewFile() relies on this, as its "no file yet" row has empty bytes
    // as the old state.
    QByteArray readConfig()
    {
        QFile file(configPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Creates the parent folders first, which the user's folder and the machine-wide path need
    // because init() makes neither.
    static void writeFile(const QString &path, const QByteArray &text)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Finds out by creating a file, since permission bits say little about root, who can write
    // into a folder without write permission. The probe is removed again so that a later listing
    // of the folder stays exact.
    static bool canCreateFileIn(const QString &folder)
    {
        QFile probe(QDir(folder).filePath(QStringLiteral("probe")));
        if (!probe.open(QIODevice::WriteOnly))
            return false;
        probe.remove();
        return true;
    }

    // Reads into a new object, so the values a test compares came from the files and not from what
    // an earlier setter left in memory.
    static TUuarioLogin loaded()
    {
        TUuarioLogin settings;
        settings.Load();
        return settings;
    }

private slots:
    // The temporary directory has to come first, as the other paths are built from it. Assigning
    // the new one destroys the directory of the test before, which deletes its files.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Setting this override also makes settingsFolder() decide afresh; otherwise it would go
        // on returning the folder it settled on in an earlier test.
        setExecutableFolderForTests(m_dir->path());
        // Never the real user's folder, whatever a test does.
        setUserConfigFolderForTests(m_dir->filePath(QStringLiteral("home/.config/Brevora")));
        // Nor the machine's own defaults.
        m_machine = std::make_unique<ScopedOverride<std::optional<QString>>>(TUuarioLogin::machineConfigPathForTests(),
                                                                             machinePath());
    }

    // Runs after failed and skipped tests as well, so overrides and the shared instance do not
    // leak into the next one. The temporary directory stays until the next init() replaces it.
    void cleanup()
    {
        m_machine.reset();
        TUuarioLogin::Close();
        setExecutableFolderForTests(QString());
        setUserConfigFolderForTests(QString());
    }

    void missingFileGivesDefaultsAndCreatesNothing()
    {
        TUuarioLogin settings;
        // Gives the object a value before Load, so the test shows that loading without a file
        // resets the fields and does not merely leave them alone.
        settings.setLogin(QStringLiteral("antes"));
        settings.Load();
        QCOMPARE(settings.Login(), QString());
        QCOMPARE(settings.Estado(), QString());
        QCOMPARE(settings.City(), 0);
        QCOMPARE(settings.entidade(), 0);
        QVERIFY(!QFile::exists(configPath()));
    }

    void loadReadsKeysInAnyCase_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("estado");
        QTest::addColumn<int>("city");
        QTest::addColumn<int>("entidade");

        QTest::newRow("upper case") << QByteArray("[CONFIG]\nLOGIN=ana\nESTADO=SP\nCITY=3550308\nENTIDADE=12\n")
                                    << "ana"
                                    << "SP" << 3550308 << 12;
        // Covers lower-case keys and a negative number, which is kept with its sign.
        QTest::newRow("mixed case") << QByteArray("[Config]\nlogin=ana\nEstado=SP\ncity=-7\nentidade=12\n") << "ana"
                                    << "SP" << -7 << 12;
        // A number has to fill the whole value: 12x gives 0, not 12.
        QTest::newRow("CITY not a number") << QByteArray("[CONFIG]\nCITY=abc\nENTIDADE=12x\n") << ""
                                           << "" << 0 << 0;
        // 2147483648 is 2^31, one more than a signed 32-bit integer holds, and gives 0 rather than
        // wrapping round to a negative number. 2147483647 is the largest that fits and is kept.
        QTest::newRow("out of 32-bit range") << QByteArray("[CONFIG]\nCITY=2147483648\nENTIDADE=2147483647\n") << ""
                                             << "" << 0 << 2147483647;
        QTest::newRow("other section only") << QByteArray("[OTHER]\nLOGIN=ana\n") << ""
                                            << "" << 0 << 0;
        QTest::newRow("empty file") << QByteArray() << ""
                                    << "" << 0 << 0;
    }
    void loadReadsKeysInAnyCase()
    {
        QFETCH(QByteArray, file);
        writeConfig(file);
        const TUuarioLogin settings = loaded();
        QTEST(settings.Login(), "login");
        QTEST(settings.Estado(), "estado");
        // QTEST compares with the column as the type of its first argument, so the cast keeps that
        // type the same as the int column declared in the data function.
        QTEST(int(settings.City()), "city");
        QTEST(int(settings.entidade()), "entidade");
    }

    // The lower-case login line has to be reused: exactly one "login=" may remain, counted in any
    // letter case, and the old value must be gone. The email and Nome lines disappear, while the
    // foreign section and the unknown key EXTRA stay.
    void saveKeepsOtherLinesAndRemovesOldKeys()
    {
        writeConfig("[OUTRA]\nCHAVE=valor\n\n[config]\nemail=ana@exemplo.br\nlogin=velho\nNome=Ana\nEXTRA=fica\n");
        TUuarioLogin settings;
        settings.setLogin(QStringLiteral("ana"));
        settings.setEstado(QStringLiteral("SP"));
        settings.setCity(3550308);
        settings.setEntidade(12);
        settings.Save();

        const QString text = QString::fromUtf8(readConfig());
        QVERIFY2(text.contains(QLatin1String("CHAVE=valor")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("EXTRA=fica")), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("email"), Qt::CaseInsensitive), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("nome"), Qt::CaseInsensitive), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("velho")), qPrintable(text));
        QCOMPARE(text.count(QLatin1String("login="), Qt::CaseInsensitive), 1);

        const TUuarioLogin back = loaded();
        QCOMPARE(back.Login(), QStringLiteral("ana"));
        QCOMPARE(back.Estado(), QStringLiteral("SP"));
        QCOMPARE(back.City(), 3550308);
        QCOMPARE(back.entidade(), 12);
    }

    // Saving unchanged values again must find the section and keys already there. A second
    // section, repeated keys or an extra line end would show up as a difference in the bytes.
    void twoSavesLeaveTheSameFile()
    {
        TUuarioLogin settings;
        settings.setLogin(QStringLiteral("ana"));
        settings.setEntidade(12);
        settings.Save();
        const QByteArray first = readConfig();
        settings.Save();
        QCOMPARE(readConfig(), first);
    }

    // The values in the first list look like INI syntax (section, comment, assignment, quotes) or
    // have blanks at the ends that a reader would trim, and must come back unchanged. The rows
    // after it are those whose text changes on the way.
    void loginRoundTrip_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("expected");
        const QStringList same = {QStringLiteral("  ana  "),
                                  QStringLiteral("a=b"),
                                  QStringLiteral("=ana"),
                                  QStringLiteral(";ana"),
                                  QStringLiteral("#ana"),
                                  QStringLiteral("ana;#x"),
                                  QStringLiteral("\"ana\""),
                                  QStringLiteral("\"ana"),
                                  QStringLiteral("'ana'"),
                                  QStringLiteral("João Conceição"),
                                  QStringLiteral("[CONFIG]"),
                                  QStringLiteral("\t ana"),
                                  QString()};
        // The angle brackets make leading and trailing blanks visible in the test's output and
        // give the empty string a row name.
        for (const QString &login : same)
            QTest::newRow(qPrintable(QLatin1Char('<') + login + QLatin1Char('>'))) << login << login;
        // A line break cannot be kept in an INI value: it becomes a space rather than a new line.
        QTest::newRow("line break") << QStringLiteral("ana\nENTIDADE=99") << QStringLiteral("ana ENTIDADE=99");
        // CR and LF are replaced one by one, so the pair becomes two spaces and [X] stays inside
        // the value instead of opening a section.
        QTest::newRow("carriage return") << QStringLiteral("ana\r\n[X]") << QStringLiteral("ana  [X]");
        // Found by fuzzing: a value that starts with a byte order mark kept it only until it was read.
        QTest::newRow("byte order mark first") << QStringLiteral("\uFEFF\r[X]") << QStringLiteral("\uFEFF [X]");
    }
    void loginRoundTrip()
    {
        QFETCH(QString, login);
        TUuarioLogin settings;
        settings.setLogin(login);
        // Both text keys get the same value, so LOGIN and ESTADO are each checked for quoting and
        // for line breaks.
        settings.setEstado(login);
        settings.setEntidade(5);
        settings.Save();
        const TUuarioLogin back = loaded();
        QTEST(back.Login(), "expected");
        QTEST(back.Estado(), "expected");
        QCOMPARE(back.entidade(), 5); // nothing injected by the value
        QCOMPARE(back.City(), 0);
    }

    // Qt Test builds the rows before init() runs for them, so the directory a row will use does
    // not exist yet. The text <tmp> holds its place, and the test function puts the real path in.
    void settingsFolderFollowsWhereFilesCanBeWritten_data()
    {
        QTest::addColumn<QString>("beside");
        QTest::addColumn<bool>("besideHoldsSettings");
        QTest::addColumn<bool>("besideReadOnly");
        QTest::addColumn<bool>("userHoldsSettings");
        QTest::addColumn<bool>("expectBeside");

        QTest::newRow("writable folder") << "<tmp>/exe" << false << false << false << true;
        // A writable folder beside the executable wins although it holds no settings and the
        // user's folder does.
        QTest::newRow("writable folder, the user has a copy too") << "<tmp>/exe" << false << false << true << true;
        // A config.ini already beside the executable decides the matter, even where the folder
        // cannot be written.
        QTest::newRow("read-only folder that holds config.ini") << "<tmp>/exe" << true << true << false << true;
        QTest::newRow("read-only folder") << "<tmp>/exe" << false << true << false << false;
        // On Linux /proc/self is a folder that exists but takes no new files, not even from root.
        // This row therefore tests the fallback for root too, where the read-only row has to be
        // skipped.
        QTest::newRow("file system without new files") << "/proc/self" << false << false << false << false;
        QTest::newRow("missing folder") << "<tmp>/nao-existe" << false << false << false << false;
    }
    void settingsFolderFollowsWhereFilesCanBeWritten()
    {
        QFETCH(QString, beside);
        QFETCH(bool, besideHoldsSettings);
        QFETCH(bool, besideReadOnly);
        QFETCH(bool, userHoldsSettings);
        QFETCH(bool, expectBeside);

        beside.replace(QLatin1String("<tmp>"), m_dir->path());
        // The folder for the missing-folder row must not be created, and paths outside the
        // temporary directory are left alone.
        if (beside.startsWith(m_dir->path()) && !beside.endsWith(QLatin1String("nao-existe")))
            QVERIFY(QDir().mkpath(beside));
        const QString user = m_dir->filePath(QStringLiteral("home/.config/Brevora"));
        setExecutableFolderForTests(beside);
        setUserConfigFolderForTests(user);
        if (besideHoldsSettings)
            writeFile(QDir(beside).filePath(QStringLiteral("config.ini")), "[CONFIG]\nLOGIN=ana\n");
        if (userHoldsSettings)
            writeFile(QDir(user).filePath(QStringLiteral("config.ini")), "[CONFIG]\nLOGIN=bia\n");
        // The write permission goes last, since the files above could not be created in the folder
        // afterwards.
        if (besideReadOnly) {
            QVERIFY(QFile::setPermissions(beside, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                      | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
            // If config.ini is already there, the executable's folder is expected whether or not
            // the user can write to it, so that row holds for root as well and is not skipped.
            if (!besideHoldsSettings && canCreateFileIn(beside))
                QSKIP("this user writes into read-only folders (root); the end-to-end test runs this case as "
                      "an unprivileged user");
        }

        const QString chosen = settingsFolder();
        // For "read-only folder", beside exists but takes no file and holds no config.ini, so
        // expectBeside is false and the user's folder must be returned.
        QCOMPARE(chosen, expectBeside ? beside : user);
        QCOMPARE(TUuarioLogin::configPath(), QDir(chosen).filePath(QStringLiteral("config.ini")));
        // The user's folder is made when it is the one chosen, so that the first save finds it.
        QCOMPARE(QFileInfo(user).isDir(), !expectBeside || userHoldsSettings);
        // Deciding leaves nothing behind in the executable's folder.
        if (QFileInfo(beside).isDir() && beside.startsWith(m_dir->path()))
            QCOMPARE(QDir(beside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     besideHoldsSettings ? QStringList{QStringLiteral("config.ini")} : QStringList());
        // Gives the owner write permission back; without it the temporary directory could not
        // delete what the read-only folder contains.
        QFile::setPermissions(beside, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Carries the folder choice through a full save and load: Save has to create the file in the
    // user's folder, and Load, in a new object, has to look for it in the same place.
    void withoutAWritableExecutableFolderTheUserFolderKeepsTheSettings()
    {
        setExecutableFolderForTests(QStringLiteral("/proc/self"));
        const QString user = m_dir->filePath(QStringLiteral("home/.config/Brevora"));
        setUserConfigFolderForTests(user);
        TUuarioLogin settings;
        settings.setLogin(QStringLiteral("ana"));
        settings.setEstado(QStringLiteral("SP"));
        settings.setCity(3550308);
        settings.setEntidade(1001);
        settings.Save();
        QVERIFY(QFile::exists(QDir(user).filePath(QStringLiteral("config.ini"))));

        const TUuarioLogin back = loaded();
        QCOMPARE(back.Login(), QStringLiteral("ana"));
        QCOMPARE(back.Estado(), QStringLiteral("SP"));
        QCOMPARE(back.City(), 3550308);
        QCOMPARE(back.entidade(), 1001);
    }

    void noWritableFolderAtAllRaisesAndWritesNothing()
    {
        // Neither beside the executable nor in the user's configuration folder.
        setExecutableFolderForTests(m_dir->filePath(QStringLiteral("nao-existe")));
        // Creating a folder below /proc/self fails, so the fallback has nowhere to write either
        // and Save has to report it.
        setUserConfigFolderForTests(QStringLiteral("/proc/self/brevora"));
        const QString path = QStringLiteral("/proc/self/brevora/config.ini");
        TUuarioLogin settings;
        settings.setLogin(QStringLiteral("ana"));
        settings.setEntidade(12);
        try {
            settings.Save();
            QFAIL("Save must raise");
        } catch (const AppError &e) {
            // The error names the file in the user's folder, the last place tried, and not the one
            // beside the executable. The path is shown with the separators of the platform.
            QCOMPARE(e.message(), QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(path)));
        }
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("nao-existe/config.ini"))));
        // A failed save leaves the values in the object as they were, so what the user entered is
        // not lost with it.
        QCOMPARE(settings.Login(), QStringLiteral("ana"));
    }

    // Only the file is made read-only; its folder stays writable. On Unix a rename could replace
    // such a file regardless of its mode, so Save has to respect the permission of the file itself
    // and raise.
    void readOnlyFileRaisesAndStaysUnchanged()
    {
        writeConfig("[CONFIG]\nLOGIN=velho\n");
        QVERIFY(QFile::setPermissions(configPath(), QFile::ReadOwner | QFile::ReadUser));
        // Root passes this check in spite of the mode, and then the save would rightly succeed.
        if (QFileInfo(configPath()).isWritable())
            QSKIP("this user can write read-only files (root)");
        TUuarioLogin settings;
        settings.setLogin(QStringLiteral("novo"));
        QVERIFY_THROWS_EXCEPTION(AppError, settings.Save());
        QCOMPARE(readConfig(), QByteArray("[CONFIG]\nLOGIN=velho\n"));
    }

    // Something other than a settings file where config.ini belongs: reading it must neither hang nor
    // run without end, and saving must not write through it.
    void notARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
        QTest::newRow("link to /dev/zero") << QStringLiteral("zero");
        QTest::newRow("directory") << QStringLiteral("directory");
        // This row is a regular file, refused for its size alone.
        QTest::newRow("huge file") << QStringLiteral("huge");
    }
    void notARegularFile()
    {
        QFETCH(QString, kind);
        const QByteArray path = QFile::encodeName(configPath());
        if (kind == QLatin1String("fifo")) {
            if (!makeFifo(path))
                QSKIP("no FIFOs here");
        } else if (kind == QLatin1String("zero")) {
            // A read from /dev/zero does not come to an end, so following the link would keep Load
            // running and fill memory. A Save that followed it would write to the device.
            if (!QFileInfo::exists(QStringLiteral("/dev/zero"))
                || !QFile::link(QStringLiteral("/dev/zero"), configPath()))
                QSKIP("no /dev/zero here");
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("config.ini")));
        } else {
            // A valid file with the keys up front, grown far past any settings file.
            writeConfig("[CONFIG]\nLOGIN=ana\nENTIDADE=12\n" + QByteArray(1024 * 1024, ';') + '\n');
        }
        const QFileInfo before(configPath());

        // A FIFO without a writer holds whoever opens it: a guard sets such a reader free after a while,
        // so that the failure shows as a failure rather than as a hung test.
        std::promise<void> finished;
        std::future<void> finishedSignal = finished.get_future();
        std::atomic<bool> freed{false};
        std::thread guard([&] {
            if (finishedSignal.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
                return;
            // The flag is set before the reader is let go, so the main thread sees it once it gets
            // on. The release is repeated every 20 ms because Save may get stuck in an open of its
            // own after Load has been freed, and one release helps only a reader already waiting.
            freed = true;
            do
                releaseFifoReader(path);
            while (finishedSignal.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready);
        });
        // Load must come back with defaults instead of raising, as there is no handler around it.
        // Save is different: it must raise, and its message is kept for the comparison below.
        const TUuarioLogin settings = loaded();
        TUuarioLogin changed;
        changed.setLogin(QStringLiteral("novo"));
        changed.setEntidade(5);
        QString error;
        try {
            changed.Save();
        } catch (const AppError &e) {
            error = e.message();
        }
        // The thread is ended and joined before the first check. A failing QVERIFY returns from
        // the function at once, and destroying a std::thread that is still joinable terminates the
        // whole test program.
        finished.set_value();
        guard.join();

        QVERIFY2(!freed, "the settings file was opened although it cannot be read safely");
        // This holds for the huge file too: LOGIN=ana and ENTIDADE=12 stand at its start, yet
        // nothing is taken from it, not even the part before the limit.
        QCOMPARE(settings.Login(), QString());
        QCOMPARE(settings.entidade(), 0);
        // If Save did not raise, error is still empty and this comparison fails.
        QCOMPARE(error, QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(configPath())));
        const QFileInfo after(configPath());
        QCOMPARE(after.isSymLink(), before.isSymLink());
        QCOMPARE(after.isDir(), before.isDir());
        QCOMPARE(after.isFile(), before.isFile());
        QCOMPARE(after.size(), before.size());
    }

    // A save changes the four keys and the two old ones and nothing else: every other byte of the file,
    // line ends, byte order mark and lines no INI reader understands included, stays as it was.
    void saveKeepsEveryOtherByte_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("loginBefore");
        // The line end used where the file has none of its own to follow, which is the case in the
        // last row.
        const QByteArray nl = LegacyText::lineEnd();
        // The first login line is rewritten in place with its own spelling, "login =", while the
        // second stays. Both email lines go, and the missing keys follow the last line with text
        // in the section, before the blank line. QByteArrayLiteral is needed because the contents
        // include zero bytes, at which the QByteArray constructor from a plain string would stop.
        QTest::newRow("odd contents, CRLF")
            << QByteArrayLiteral("\xEF\xBB\xBF[OUTRA]\r\nCHAVE=a\0b\r\n[quebrada\r\nsem igual\r\n[config]  \r\n"
                                 "login = velho  \r\nLOGIN=segundo\r\nlinha sem igual\r\nEXTRA=x\0[y]\r\n"
                                 "EXTRA=fica   \r\nEmail=x\r\nemail=y\r\n\r\n[FIM]\r\nK=v")
            << QByteArrayLiteral("\xEF\xBB\xBF[OUTRA]\r\nCHAVE=a\0b\r\n[quebrada\r\nsem igual\r\n[config]  \r\n"
                                 "login =ana\r\nLOGIN=segundo\r\nlinha sem igual\r\nEXTRA=x\0[y]\r\n"
                                 "EXTRA=fica   \r\nESTADO=SP\r\nCITY=7\r\nENTIDADE=12\r\n\r\n[FIM]\r\nK=v")
            << QStringLiteral("velho");
        // The last line has no line end. It gains one, because more keys follow it and would
        // otherwise run on in the same line.
        QTest::newRow("no line end at the end")
            << QByteArray("[CONFIG]\nNOME=Ana\nLOGIN=velho")
            << QByteArray("[CONFIG]\nLOGIN=ana\nESTADO=SP\nCITY=7\nENTIDADE=12\n") << QStringLiteral("velho");
        // A=1 first gets a line end so that [CONFIG] starts on its own line. The new lines use
        // CRLF like the rest of the file, whatever the platform.
        QTest::newRow("section added after the others")
            << QByteArray("[OUTRA]\r\nA=1")
            << QByteArray("[OUTRA]\r\nA=1\r\n[CONFIG]\r\nLOGIN=ana\r\nESTADO=SP\r\nCITY=7\r\nENTIDADE=12\r\n")
            << QString();
        // Only the first [CONFIG] counts for reading and writing. The login reads as empty
        // although the second section has LOGIN=outro, and the save adds LOGIN to the first
        // section. ESTADO keeps its place, and the missing keys are added after it.
        QTest::newRow("second section of the name left alone")
            << QByteArray("[CONFIG]\nESTADO=RJ\n[CONFIG]\nLOGIN=outro\n")
            << QByteArray("[CONFIG]\nESTADO=SP\nLOGIN=ana\nCITY=7\nENTIDADE=12\n[CONFIG]\nLOGIN=outro\n") << QString();
        // Unicode folds U+017F (long s) onto s; to the Windows functions the line is another key.
        QTest::newRow("long s is not an s")
            << QByteArray("[CONFIG]\nE\xC5\xBFTADO=RJ\nLOGIN=velho\n")
            << QByteArray("[CONFIG]\nE\xC5\xBFTADO=RJ\nLOGIN=ana\nESTADO=SP\nCITY=7\nENTIDADE=12\n")
            << QStringLiteral("velho");
        // Found by fuzzing: a new line ending with a CR alone made one CRLF with the blank line after it.
        QTest::newRow("CR alone before a blank LF line")
            << QByteArray("[CONFIG]\rLOGIN=velho\rEMAIL=x\n\n[FIM]\rK=v")
            << QByteArray("[CONFIG]\rLOGIN=ana\rESTADO=SP\rCITY=7\rENTIDADE=12\r\n\n[FIM]\rK=v")
            << QStringLiteral("velho");
        // In big-endian UTF-16 a CR is the two bytes 00 0D. The file's line end has to be
        // recognised as a character and written back in the same encoding, also after the last
        // line, which had none.
        QTest::newRow("UTF-16BE, CR alone")
            << utf16(QStringLiteral("[CONFIG]\rLOGIN=velho"), false)
            << utf16(QStringLiteral("[CONFIG]\rLOGIN=ana\rESTADO=SP\rCITY=7\rENTIDADE=12\r"), false)
            << QStringLiteral("velho");
        QTest::newRow("empty file") << QByteArray()
                                    << "[CONFIG]" + nl + "LOGIN=ana" + nl + "ESTADO=SP" + nl + "CITY=7" + nl
                                           + "ENTIDADE=12" + nl
                                    << QString();
    }
    void saveKeepsEveryOtherByte()
    {
        QFETCH(QByteArray, before);
        writeConfig(before);
        QTEST(loaded().Login(), "loginBefore"); // the first of two keys is the one read
        // This object has not loaded the file, so the lines it does not know must come from Save
        // reading the file itself.
        TUuarioLogin settings;
        settings.setLogin(QStringLiteral("ana"));
        settings.setEstado(QStringLiteral("SP"));
        settings.setCity(7);
        settings.setEntidade(12);
        settings.Save();
        QTEST(readConfig(), "after");
        // Saving over its own result must change nothing; this would catch keys, blank lines or a
        // byte order mark added a second time.
        settings.Save();
        QTEST(readConfig(), "after");
    }

    // A save stopped at any step of its write (a crash, a full disk) leaves the old file or the new one,
    // whole, and no temporary file behind.
    void interruptedSaveLeavesOldOrNewFile_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("existing file") << QByteArray(
            "[OUTRA]\nA=1\n[CONFIG]\nLOGIN=velho\nESTADO=RJ\nCITY=1\nENTIDADE=2\n");
        QTest::newRow("no file yet") << QByteArray();
    }
    void interruptedSaveLeavesOldOrNewFile()
    {
        // Derives from nothing, so a handler for AppError or std::exception on the way out of Save
        // cannot swallow it, and the catch below knows the stop came from the hook.
        struct Stopped
        {};
        QFETCH(QByteArray, before);
        TUuarioLogin settings;
        settings.setLogin(QStringLiteral("ana"));
        settings.setEstado(QStringLiteral("SP"));
        settings.setCity(3550308);
        settings.setEntidade(12);

        // The whole new file, from a save that runs to its end.
        if (!before.isEmpty())
            writeConfig(before);
        // This first save runs without a hook and gives the complete new file that later rounds
        // are compared with.
        settings.Save();
        const QByteArray after = readConfig();
        QVERIFY(after != before);

        int stopped = 0;
        // Each round restores the old state and stops the save one step later than the round
        // before. The first save that finishes without reaching stopAt shows that the steps are
        // used up, and ends the loop.
        for (int stopAt = 0;; ++stopAt) {
            QFile::remove(configPath());
            if (!before.isEmpty())
                writeConfig(before);
            bool completed = true;
            IniFile::setWriteStepHookForTests([stopAt](int step) {
                if (step == stopAt)
                    throw Stopped();
            });
            try {
                settings.Save();
            } catch (const Stopped &) {
                completed = false;
            }
            // Taken off before the checks, since a failing one returns at once and would leave the
            // hook in place for the tests that follow.
            IniFile::setWriteStepHookForTests({});
            const QByteArray now = readConfig();
            QVERIFY2(now == before || now == after,
                     qPrintable(QStringLiteral("step %1: %2").arg(stopAt).arg(QString::fromUtf8(now))));
            // Lists hidden files too, so a temporary left by the stopped save shows up whatever
            // its name. With no settings file yet, the folder must be empty.
            QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
                     QFileInfo::exists(configPath()) ? QStringList{QStringLiteral("config.ini")} : QStringList());
            if (completed) {
                QCOMPARE(now, after);
                break;
            }
            ++stopped;
            // Keeps the loop from running on without end if Save should keep reaching the step it
            // is stopped at.
            QVERIFY(stopAt < 100);
        }
        // The smallest case is the row without a file: its new contents are the section line and
        // four keys, five lines, which with opening and committing make seven steps. The other row
        // writes seven lines and so has more.
        QVERIFY(stopped >= 7); // opening, each of its lines, committing
    }

    // A value that is not UTF-8 was written by an editor in the system's legacy code page (Notepad's
    // ANSI on Windows), and reads as such there; values in UTF-8 beside it read as UTF-8.
    void legacyEncodedValues()
    {
        // C3 A3 is valid UTF-8 for ã. E3 would start a sequence of three bytes, but the o after it
        // cannot continue one, so ESTADO is not UTF-8. The encoding is therefore judged value by
        // value, not for the file as a whole.
        writeConfig("[CONFIG]\nLOGIN=Jo\xC3\xA3o\nESTADO=S\xE3o\n");
        const TUuarioLogin settings = loaded();
        QCOMPARE(settings.Login(), QStringLiteral("João"));
#ifdef Q_OS_WIN
        QCOMPARE(settings.Estado(), QStringLiteral("São"));
#else
        // Here the lone byte turns into the replacement character, and the expected text is
        // produced by the same decoding.
        QCOMPARE(settings.Estado(), QString::fromUtf8("S\xE3o"));
#endif
        TUuarioLogin changed;
        changed.setLogin(QStringLiteral("Conceição"));
        changed.Save();
        QCOMPARE(loaded().Login(), QStringLiteral("Conceição"));
        // Whatever the old encoding was, a new value is written as UTF-8. The hex escape \xA3 ends
        // at the o because o is no hex digit; a letter from a to f there would become part of it.
        QVERIFY(readConfig().contains("LOGIN=Concei\xC3\xA7\xC3\xA3o"));
    }

    // The settings folder is decided once: it stays what it was even when the folder goes away.
    void settingsFolderIsDecidedOnce()
    {
        const QString beside = m_dir->filePath(QStringLiteral("exe"));
        QVERIFY(QDir().mkpath(beside));
        setExecutableFolderForTests(beside);
        QCOMPARE(settingsFolder(), beside);
        // The user's folder would be the answer if the question were asked anew now, as the last
        // check shows. The unchanged result therefore comes from the remembered decision.
        QVERIFY(QDir(beside).removeRecursively());
        QCOMPARE(settingsFolder(), beside);
        setExecutableFolderForTests(beside); // a new override decides again
        QCOMPARE(settingsFolder(), m_dir->filePath(QStringLiteral("home/.config/Brevora")));
    }

    // The error log is opened only as a regular file: a FIFO in its place must neither hold the program
    // in the open nor be written to, nor anything else that stands there.
    void logOpensOnlyARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("opens");
        QTest::newRow("absent") << QStringLiteral("absent") << true;
        QTest::newRow("regular file") << QStringLiteral("file") << true;
        QTest::newRow("FIFO") << QStringLiteral("fifo") << false;
        QTest::newRow("directory") << QStringLiteral("directory") << false;
    }
    void logOpensOnlyARegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, opens);
        const QString path = m_dir->filePath(QStringLiteral("Brevora.log"));
        if (kind == QLatin1String("fifo") && !makeFifo(QFile::encodeName(path)))
            QSKIP("no FIFOs here");
        if (kind == QLatin1String("file"))
            writeFile(path, "an older, longer message");
        if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkpath(path));

        // Declared before the future so that it outlives it: the lambda uses this object by
        // reference, and a future from std::async waits for its task when destroyed.
        RegularFile log(path);
        auto opening =
            std::async(std::launch::async, [&log] { return log.open(QIODevice::WriteOnly | QIODevice::Truncate); });
        if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // The waiting open must be released before QFAIL returns. Otherwise the destructor of
            // the future would wait for the stuck thread and the failure would turn into a hang.
            while (opening.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
                releaseFifoWriter(QFile::encodeName(path));
            QFAIL("the open waited for a reader of the FIFO");
        }
        QCOMPARE(opening.get(), opens);
        if (!opens) {
            // A refused open has to give a reason, as a plain false would leave the caller with
            // nothing to report.
            QVERIFY(!log.errorString().isEmpty());
            return;
        }
        // Three characters go over a longer old message. Reading back exactly "new" shows that the
        // file was truncated and that no end of the old text remains.
        QCOMPARE(log.write("new"), 3);
        log.close();
        QFile back(path);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), QByteArray("new"));
    }

    // A file that starts with a UTF-16 byte order mark (Windows PowerShell's Out-File, Notepad's old
    // "Unicode") is read, and a save writes it back whole in UTF-16 of the same byte order, its other
    // lines as they were.
    void utf16FilesReadAndWrittenBackWhole_data()
    {
        QTest::addColumn<bool>("littleEndian");
        QTest::newRow("little endian") << true;
        QTest::newRow("big endian") << false;
    }
    void utf16FilesReadAndWrittenBackWhole()
    {
        QFETCH(bool, littleEndian);
        // The contents include a quoted value, an old key to be removed and no ENTIDADE, so that
        // reading, removing and adding are tested in UTF-16 as well.
        writeConfig(utf16(QStringLiteral("[OUTRA]\r\nNOME=São\r\n\r\n[CONFIG]\r\nLOGIN=João\r\nESTADO='SP'\r\n"
                                         "CITY=3550308\r\nEMAIL=x\r\n"),
                          littleEndian));
        const TUuarioLogin before = loaded();
        QCOMPARE(before.Login(), QStringLiteral("João"));
        QCOMPARE(before.Estado(), QStringLiteral("SP"));
        QCOMPARE(before.City(), 3550308);
        QCOMPARE(before.entidade(), 0);

        TUuarioLogin settings;
        settings.setLogin(QStringLiteral("Conceição"));
        settings.setEstado(QStringLiteral("RJ"));
        settings.setCity(3304557);
        settings.setEntidade(1001);
        settings.Save();
        // NOME stays in [OUTRA]: the old keys are removed from [CONFIG], not from other sections
        // that happen to use the same name. EMAIL is gone, and ENTIDADE is added at the end of the
        // section.
        const QByteArray expected = utf16(QStringLiteral("[OUTRA]\r\nNOME=São\r\n\r\n[CONFIG]\r\nLOGIN=Conceição\r\n"
                                                         "ESTADO=RJ\r\nCITY=3304557\r\nENTIDADE=1001\r\n"),
                                          littleEndian);
        QCOMPARE(readConfig(), expected);
        const TUuarioLogin back = loaded();
        QCOMPARE(back.Login(), QStringLiteral("Conceição"));
        QCOMPARE(back.entidade(), 1001);
        settings.Save();
        QCOMPARE(readConfig(), expected);
    }

    // A UTF-16 file that gains its section: the new lines are UTF-16 too, and an odd last byte, which
    // is no character, stays the last byte.
    void utf16FileGainsItsSectionInUtf16()
    {
        // The text takes two bytes per unit, so the extra X makes the length odd. The new section
        // has to go in before that byte; placed after it, its characters would be shifted by one
        // byte and unreadable.
        writeConfig(utf16(QStringLiteral("[OUTRA]\nA=1"), true) + 'X');
        TUuarioLogin settings;
        settings.setLogin(QStringLiteral("ana"));
        settings.Save();
        // Values that were not set are written as well, as an empty ESTADO and as zeros, so the
        // section has its four keys after the save.
        QCOMPARE(readConfig(),
                 utf16(QStringLiteral("[OUTRA]\nA=1\n[CONFIG]\nLOGIN=ana\nESTADO=\nCITY=0\nENTIDADE=0\n"), true) + 'X');
    }

    // The Windows functions drop one matching pair of double or single quotes around a value, and a
    // lone CR ends a line for them as CRLF and LF do.
    void readsQuotesAndLineEndsAsWindows_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("estado");
        QTest::addColumn<int>("entidade");
        // The blanks inside the quotes are part of the value, which is how a value keeps leading
        // and trailing blanks.
        QTest::newRow("single quotes") << QByteArray("[CONFIG]\nLOGIN='maria'\nESTADO=' SP '\n") << "maria"
                                       << " SP " << 0;
        QTest::newRow("double quotes") << QByteArray("[CONFIG]\nLOGIN=\"maria\"\nESTADO=\"\"\n") << "maria"
                                       << "" << 0;
        QTest::newRow("quoted number") << QByteArray("[CONFIG]\nENTIDADE='1001'\n") << ""
                                       << "" << 1001;
        // Only the outer pair goes: ''maria'' keeps one quote on each side, and "'SP'" loses the
        // double quotes but keeps the single ones.
        QTest::newRow("one pair only") << QByteArray("[CONFIG]\nLOGIN=''maria''\nESTADO=\"'SP'\"\n") << "'maria'"
                                       << "'SP'" << 0;
        // A pair needs the same quote at both ends. A value that is one quote and nothing more is
        // no pair either and stays as it is.
        QTest::newRow("quotes that do not match") << QByteArray("[CONFIG]\nLOGIN='maria\"\nESTADO='\n") << "'maria\""
                                                  << "'" << 0;
        QTest::newRow("blanks outside the quotes") << QByteArray("[CONFIG]\nLOGIN=  'maria'  \n") << "maria"
                                                   << "" << 0;
        QTest::newRow("CR alone") << QByteArray("[CONFIG]\rLOGIN=maria\rESTADO=SP\rENTIDADE=1001") << "maria"
                                  << "SP" << 1001;
        // The CR after maria ends that line, and the CRLF behind it makes a blank line. Blank
        // lines do not end the section, so ESTADO and ENTIDADE are still found.
        QTest::newRow("CR alone after a CRLF")
            << QByteArray("[CONFIG]\r\nLOGIN=maria\r\r\nESTADO=SP\r\rENTIDADE=7\r") << "maria"
            << "SP" << 7;
        // A line with the name alone counts as the key with an empty value. Being first, it hides
        // LOGIN=maria further down.
        QTest::newRow("key without =, first") << QByteArray("[CONFIG]\nLOGIN\nLOGIN=maria\nESTADO=SP\n") << ""
                                              << "SP" << 0;
    }
    void readsQuotesAndLineEndsAsWindows()
    {
        QFETCH(QByteArray, file);
        writeConfig(file);
        const TUuarioLogin settings = loaded();
        QTEST(settings.Login(), "login");
        QTEST(settings.Estado(), "estado");
        QTEST(int(settings.entidade()), "entidade");
    }

    // What a save writes for a value that starts and ends with a quote: one more pair around it, which
    // the reader drops; and in a file of lone CRs the new lines end with a CR as well.
    void writesQuotedValuesAndKeepsLoneCRs()
    {
        writeConfig("[CONFIG]\rLOGIN=velho\r");
        TUuarioLogin settings;
        settings.setLogin(QStringLiteral("'maria'"));
        settings.setEstado(QStringLiteral("\"SP\""));
        settings.Save();
        // 'maria' gets double quotes around it, and "SP" gets a second pair, giving ""SP"".
        // Without the added pair the reader would drop the user's own quotes and return maria and
        // SP.
        QCOMPARE(readConfig(), QByteArray("[CONFIG]\rLOGIN=\"'maria'\"\rESTADO=\"\"SP\"\"\rCITY=0\rENTIDADE=0\r"));
        const TUuarioLogin back = loaded();
        QCOMPARE(back.Login(), QStringLiteral("'maria'"));
        QCOMPARE(back.Estado(), QStringLiteral("\"SP\""));
    }

    // A save whose process ended before the rename leaves its temporary file beside the settings file;
    // the next save removes it, and nothing else that merely looks like it.
    void staleTemporaryRemovedByTheNextSave()
    {
        // The name a save gives its temporary, seen while it writes. Where the system makes temporary
        // files without a name (Linux), the name that it would get where it cannot.
        QStringList seen;
        // At step 1 the save has begun and not yet committed, so a named temporary would be in the
        // folder. The hook refers to the local list and must be removed before this function ends.
        IniFile::setWriteStepHookForTests([&](int step) {
            if (step == 1)
                seen = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
        });
        TUuarioLogin settings;
        settings.setLogin(QStringLiteral("ana"));
        settings.Save();
        IniFile::setWriteStepHookForTests({});
        seen.removeAll(QStringLiteral("config.ini"));
        QVERIFY2(seen.size() <= 1, qPrintable(seen.join(u' ')));
#ifdef Q_OS_WIN
        QVERIFY2(!seen.isEmpty(), "a save on Windows writes a named temporary file");
#endif
        // The fallback has the same form as a real name: config.ini, a dot and six letters. The
        // check that follows holds a name seen on disk to that form too, so the file planted below
        // is one that a save could have left.
        const QString stale = seen.isEmpty() ? QStringLiteral("config.ini.qWeRtY") : seen.first();
        QVERIFY2(QRegularExpression(QStringLiteral("^config\\.ini\\.[A-Za-z]{6}$")).match(stale).hasMatch(),
                 qPrintable(stale));

        // Near misses of the form: a short ending, five or seven characters, a digit among the
        // letters, another base name, or text in front. A loose match in the clean-up would delete
        // one of them.
        const QStringList others = {QStringLiteral("config.ini.bak"),    QStringLiteral("config.ini.qWeRtY1"),
                                    QStringLiteral("config.ini.qWeRt1"), QStringLiteral("config.ini.qWeRt"),
                                    QStringLiteral("other.ini.qWeRtY"),  QStringLiteral("config.inix.qWeRtY"),
                                    QStringLiteral("Brevora.log"),       QStringLiteral("xconfig.ini.qWeRtY")};
        writeFile(m_dir->filePath(stale), "[CONFIG]\nLOGIN=meio escrito");
        for (const QString &name : others)
            writeFile(m_dir->filePath(name), "fica");
        // A folder of that name is no file of ours either.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("config.ini.AbCdEf")));

        settings.setLogin(QStringLiteral("bia"));
        // This save has to clear away the planted file and still write its own contents; the load
        // at the end checks that the half-written one was not used.
        settings.Save();
        QVERIFY(!QFile::exists(m_dir->filePath(stale)));
        for (const QString &name : others)
            QVERIFY2(QFile::exists(m_dir->filePath(name)), qPrintable(name));
        QVERIFY(QFileInfo(m_dir->filePath(QStringLiteral("config.ini.AbCdEf"))).isDir());
        QCOMPARE(loaded().Login(), QStringLiteral("bia"));
    }

    // An administrator's machine-wide config.ini gives every key that the user's own file lacks; the
    // user's file wins key by key.
    void machineWideDefaults_data()
    {
        QTest::addColumn<QByteArray>("machine");
        QTest::addColumn<QByteArray>("own");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("estado");
        QTest::addColumn<int>("city");
        QTest::addColumn<int>("entidade");
        const QByteArray preset = "[CONFIG]\r\nESTADO=SP\r\nCITY=3550308\r\nENTIDADE=1001\r\n";
        QTest::newRow("no file of the user's") << preset << QByteArray() << ""
                                               << "SP" << 3550308 << 1001;
        QTest::newRow("the user's file holds the login only") << preset << QByteArray("[CONFIG]\nLOGIN=ana\n") << "ana"
                                                              << "SP" << 3550308 << 1001;
        QTest::newRow("the user's file wins key by key")
            << preset << QByteArray("[config]\nestado=RJ\nENTIDADE=7\nLOGIN=ana\n") << "ana"
            << "RJ" << 3550308 << 7;
        // A key that is present counts even when its value is empty, so a user can blank out a
        // preset.
        QTest::newRow("an empty key of the user's wins") << preset << QByteArray("[CONFIG]\nESTADO=\n") << ""
                                                         << "" << 3550308 << 1001;
        // CITY=abc gives no number, so the machine-wide 3550308 stands. With no machine-wide file
        // the same line gives 0, as in loadReadsKeysInAnyCase().
        QTest::newRow("a number the user's file cannot give") << preset << QByteArray("[CONFIG]\nCITY=abc\n") << ""
                                                              << "SP" << 3550308 << 1001;
        QTest::newRow("a login preset as well")
            << QByteArray("[CONFIG]\nLOGIN=todos\nESTADO=SP\n") << QByteArray() << "todos"
            << "SP" << 0 << 0;
        QTest::newRow("another section of the user's") << preset << QByteArray("[OUTRA]\nESTADO=RJ\n") << ""
                                                       << "SP" << 3550308 << 1001;
        QTest::newRow("machine-wide file in UTF-16") << utf16(QString::fromLatin1(preset), true) << QByteArray() << ""
                                                     << "SP" << 3550308 << 1001;
        QTest::newRow("no machine-wide file") << QByteArray() << QByteArray("[CONFIG]\nLOGIN=ana\n") << "ana"
                                              << "" << 0 << 0;
    }
    void machineWideDefaults()
    {
        QFETCH(QByteArray, machine);
        QFETCH(QByteArray, own);
        // Empty bytes in a row mean that the file is absent, not that an empty one is written.
        if (!machine.isEmpty())
            writeFile(machinePath(), machine);
        if (!own.isEmpty())
            writeConfig(own);
        const TUuarioLogin settings = loaded();
        QTEST(settings.Login(), "login");
        QTEST(settings.Estado(), "estado");
        QTEST(int(settings.City()), "city");
        QTEST(int(settings.entidade()), "entidade");
    }

    // The program never writes the machine-wide file: a save writes all four keys into the user's own
    // file, those that came from the machine-wide one included.
    void machineWideFileNeverWritten()
    {
        // The preset holds EMAIL, an old key that a save removes from the file it writes. Its
        // presence afterwards is one more sign that this file was not rewritten.
        const QByteArray preset = "[CONFIG]\r\nESTADO=SP\r\nCITY=3550308\r\nENTIDADE=1001\r\nEMAIL=x\r\n";
        writeFile(machinePath(), preset);
        // Puts the modification time an hour back, so that writing even identical bytes would show
        // as a newer time.
        const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
        {
            QFile file(machinePath());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        // Read back from the file instead of using the time that was set, since a file system may
        // store it less precisely.
        const QDateTime stamp = QFileInfo(machinePath()).lastModified();

        TUuarioLogin *settings = TUuarioLogin::New();
        settings->Load();
        settings->setLogin(QStringLiteral("ana"));
        settings->Save();
        settings->setEntidade(7);
        settings->Save();

        QFile file(machinePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), preset);
        QCOMPARE(QFileInfo(machinePath()).lastModified(), stamp);
        QCOMPARE(
            QDir(QFileInfo(machinePath()).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("config.ini")});
        // ESTADO and CITY were loaded from the machine-wide file and now stand in the user's own.
        // ENTIDADE is 7 and not 1001 because the second save replaced it.
        QCOMPARE(readConfig(), QByteArray("[CONFIG]\nLOGIN=ana\nESTADO=SP\nCITY=3550308\nENTIDADE=7\n")
                                   .replace("\n", LegacyText::lineEnd()));
    }

    // The build's setting names the machine-wide file; %ProgramData% in it is the folder the
    // environment names.
    void machineWidePathTakesProgramDataFromTheEnvironment_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("programData");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Windows") << "%ProgramData%\\Brevora\\config.ini"
                                 << "C:\\ProgramData"
                                 << "C:\\ProgramData\\Brevora\\config.ini";
        QTest::newRow("any letter case") << "%PROGRAMDATA%/Brevora/config.ini"
                                         << "D:/Dados"
                                         << "D:/Dados/Brevora/config.ini";
        // Without the environment variable the result is empty, which means no machine-wide file,
        // rather than a path with a gap or the unexpanded name in it.
        QTest::newRow("folder not named") << "%ProgramData%\\Brevora\\config.ini" << QString() << QString();
        QTest::newRow("a plain path") << "/etc/brevora/config.ini"
                                      << "C:\\ProgramData"
                                      << "/etc/brevora/config.ini";
        QTest::newRow("another variable stays") << "%APPDATA%/config.ini"
                                                << "C:\\ProgramData"
                                                << "%APPDATA%/config.ini";
    }
    void machineWidePathTakesProgramDataFromTheEnvironment()
    {
        QFETCH(QString, configured);
        QFETCH(QString, programData);
        const QByteArray saved = qgetenv("ProgramData");
        // Kept apart from the value because qgetenv gives an empty array both for an unset
        // variable and for an empty one.
        const bool had = qEnvironmentVariableIsSet("ProgramData");
        if (programData.isNull())
            qunsetenv("ProgramData");
        else
            qputenv("ProgramData", programData.toLocal8Bit());
        const QString expanded = withProgramData(configured);
        // The environment belongs to the whole process, so it is put back before the check, which
        // returns from the function on failure.
        if (had)
            qputenv("ProgramData", saved);
        else
            qunsetenv("ProgramData");
        QTEST(expanded, "expected");
    }

    // Unless a test says otherwise, the machine-wide file is the build's: on this system's default place.
    void machineWidePathIsTheBuildsSetting()
    {
        // Ends the override made by init(), so the real setting shows through. The reset in
        // cleanup() then has nothing left to do.
        m_machine.reset();
#ifdef Q_OS_WIN
        // cleanPath turns the backslashes of the environment's value into forward slashes on
        // Windows, the form in which the path is compared.
        const QString expected =
            QDir::cleanPath(qEnvironmentVariable("ProgramData") + QStringLiteral("/Brevora/config.ini"));
#else
        const QString expected = QStringLiteral("/etc/brevora/config.ini");
#endif
        QCOMPARE(TUuarioLogin::machineConfigPath(), expected);
    }

    void singleInstance()
    {
        TUuarioLogin::Close(); // nothing to close: no effect
        TUuarioLogin *first = TUuarioLogin::New();
        QCOMPARE(TUuarioLogin::New(), first);
        first->setLogin(QStringLiteral("ana"));
        first->setEntidade(3);
        // The pointer in first must not be used after this. The test looks at the values of the
        // new instance and does not compare addresses, because a new object may be given the same
        // memory.
        TUuarioLogin::Close();
        TUuarioLogin *fresh = TUuarioLogin::New();
        QCOMPARE(fresh->Login(), QString());
        QCOMPARE(fresh->entidade(), 0);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
