#include "AppError.h"
#include "AppPaths.h"
#include "CaptionedComboBox.h"
#include "ErrorHandler.h"
#include "FixtureHttpServer.h"
#include "FixtureWsServer.h"
#include "JsonText.h"
#include "Main.h"
#include "Notificacao.h"
#include "ProgramFixture.h"
#include "libFunctions.h"

// Compiled by this test's own uic run from the form beside the program's sources.
#include "../../src/ui_Main.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// The shape of the override cursor at a moment (-1 for none).
int overrideShape()
{
    // Qt returns null when no override cursor is set. Qt's own shapes start at 0 for the arrow, so
    // -1 cannot be mistaken for one of them.
    const QCursor *cursor = QGuiApplication::overrideCursor();
    return cursor ? int(cursor->shape()) : -1;
}

// Looks at the override cursor from another thread once `afterMs` have passed: the user-interface
// thread is blocked in a request by then.
class CursorSampler
{
public:
    // The thread starts in the constructor, so the sampler has to be created just before the
    // blocking call. The delay must be shorter than the time that call blocks, or the look comes
    // too late.
    explicit CursorSampler(int afterMs)
        : m_thread([this, afterMs] {
              std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
              m_shape = overrideShape();
          })
    {}
    // A failed check returns from the test before shape() is reached. Destroying a std::thread
    // that is still joinable ends the whole process, so the join happens here in that case.
    ~CursorSampler()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Waits for the look to have happened, so the result is never the -2 placeholder. Call it once
    // per sampler: the thread can't be joined a second time, and std::thread::join throws then.
    int shape()
    {
        m_thread.join();
        return m_shape;
    }

private:
    // Declared before m_thread on purpose. Members are initialised in declaration order, so the
    // value exists before the thread that writes it starts.
    std::atomic<int> m_shape{-2}; // -2: not looked at yet
    std::thread m_thread;
};

} // namespace

// The configuration window against the stand-in gateway and document API.
class TestConfigWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<ProgramFixture> fx;
    // Declared after fx, so it would also be destroyed before it; cleanup() keeps the same order
    // explicitly.
    std::unique_ptr<TFrmProtocoloNotificacoes> window;

    // Gives null while the form has not been built, which startDecision uses to tell whether it
    // was. Other tests must have the window shown once before they use the result.
    CaptionedComboBox *combo(const char *name) const
    {
        return window->findChild<CaptionedComboBox *>(QLatin1String(name));
    }
    QLineEdit *login() const { return window->findChild<QLineEdit *>(QStringLiteral("EdtLogin")); }
    QAbstractButton *button(const char *name) const
    {
        return window->findChild<QAbstractButton *>(QLatin1String(name));
    }

    // The window decides during construction whether to open, so its settings have to be in place
    // by now. Server addresses can still be changed afterwards, and several tests do so to let the
    // first lists load normally and only a later request fail.
    void start() { window = std::make_unique<TFrmProtocoloNotificacoes>(); }

    // What a user's pick in a list does: select the entry and raise the list's change.
    static void pick(CaptionedComboBox *list, const QString &textStart)
    {
        // Takes the first entry with this prefix, so "São Paulo" finds the state entry "São Paulo
        // (SP)" as well as the city. The comparison is case-sensitive, and accents and double
        // spaces count.
        for (int i = 0; i < list->count(); ++i) {
            if (list->itemText(i).startsWith(textStart)) {
                list->setCurrentIndex(i);
                // Qt raises activated for a user's action only, not for setCurrentIndex. Without
                // this line the lists below would never be loaded.
                emit list->activated(i);
                return;
            }
        }
        // Records the failure and returns from this helper only; the calling test goes on to its
        // next statement.
        QFAIL(qPrintable(QStringLiteral("no entry starts with ") + textStart));
    }

    // The order matters: picking the state fills the municipalities, and picking the municipality
    // fills the entities. The entity itself is not picked, because the last check expects it to be
    // selected already once the municipality is chosen.
    void pickDemoChoice()
    {
        pick(combo("cbEstado"), QStringLiteral("São Paulo  (SP)"));
        pick(combo("cbMunicipio"), QStringLiteral("São Paulo"));
        QCOMPARE(combo("cbEntidade")->currentText(), QStringLiteral("Prefeitura Municipal de São Paulo"));
    }

private slots:
    // Runs before every test function and every data row, so no settings file or recorded box
    // carries over from one row to the next.
    void init()
    {
        fx = std::make_unique<ProgramFixture>();
        QVERIFY(fx->standin->isRunning());
    }

    // The window goes first, while the servers and folders it was using still exist.
    void cleanup()
    {
        window.reset();
        fx.reset();
    }

    // The window opens itself when the settings can't be used: no file, a login of nothing but
    // spaces, or entity 0. Only a real login together with a non-zero entity lets the program
    // start quietly in the tray.
    void startDecision_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("configurationOpens");
        QTest::newRow("no settings") << QByteArray() << true;
        QTest::newRow("entity with a login of spaces")
            << QByteArray("[CONFIG]\nLOGIN=\"   \"\nENTIDADE=1001\n") << true;
        QTest::newRow("entity 0 with a login") << QByteArray("[CONFIG]\nLOGIN=demo\nENTIDADE=0\n") << true;
        QTest::newRow("complete settings")
            << QByteArray("[CONFIG]\nLOGIN=demo\nESTADO=SP\nCITY=3550308\nENTIDADE=1001\n") << false;
    }
    void startDecision()
    {
        // The empty config row writes no file at all, which is a different case from an empty
        // file.
        QFETCH(QByteArray, config);
        QFETCH(bool, configurationOpens);
        if (!config.isEmpty())
            fx->writeConfig(config);
        start();
        QCOMPARE(window->isVisible(), configurationOpens);
        QCOMPARE(combo("cbEstado") != nullptr, configurationOpens); // the form is built when first shown
        // The timer and the window exclude each other at start: checks for documents begin only
        // when there are settings to check with. The interval is set in both cases.
        QCOMPARE(window->TimerShowMessage->isActive(), !configurationOpens);
        QCOMPARE(window->TimerShowMessage->interval(), 2000);
        QCOMPARE(window->trayImageIndex(), 0);
        QCOMPARE(window->mniVersion->text(), QStringLiteral("Versão : ") + window->version());
        QVERIFY(!window->mniVersion->isEnabled());
        QVERIFY(fx->boxes.isEmpty());
    }

    void firstStartShowsTheStatesOnly()
    {
        start();
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Notificações de protocolo."));
        // A tool window: the tray program keeps off the taskbar.
        QCOMPARE(window->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QCOMPARE(combo("cbEstado")->count(), 27);
        QCOMPARE(combo("cbEstado")->itemText(0), QStringLiteral("Acre  (AC)"));
        // The states are loaded but none is preselected, so both dependent lists stay empty and
        // disabled until the user picks.
        QCOMPARE(combo("cbEstado")->currentIndex(), -1);
        QVERIFY(!combo("cbMunicipio")->isEnabled());
        QCOMPARE(combo("cbMunicipio")->count(), 0);
        QVERIFY(!combo("cbEntidade")->isEnabled());
        QCOMPARE(combo("cbEntidade")->count(), 0);
        QCOMPARE(login()->text(), QString());
        // Opening the window must not create a settings file; only a confirmed choice does.
        QVERIFY(!QFile::exists(fx->configPath()));
    }

    void reopeningRestoresTheRememberedChoice()
    {
        // The login's outer spaces must come back unchanged in the field at the end. Trimming
        // serves only to decide whether a login is blank, as the spaces-only rows of startDecision
        // show.
        fx->writeSettings(QStringLiteral("\" demo \""), QStringLiteral("SP"), 3550308, 1001); // quoted: spaces kept
        start();
        QVERIFY(!window->isVisible());
        window->TrayClick();
        QVERIFY(window->isVisible());
        // Built whole on this first showing: its fixed size, title and pictures.
        QCOMPARE(window->size(), QSize(427, 540));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QCOMPARE(window->windowTitle(), QStringLiteral("Notificações de protocolo."));
        QVERIFY(!window->findChild<QLabel *>(QStringLiteral("Image1"))->pixmap().isNull());
        // Opening the window from the tray stops the timer that was running since the quiet start,
        // so no check runs while the settings are being edited.
        QVERIFY(!window->TimerShowMessage->isActive());
        QCOMPARE(combo("cbEstado")->currentText(), QStringLiteral("São Paulo  (SP)"));
        QVERIFY(combo("cbMunicipio")->isEnabled());
        QCOMPARE(combo("cbMunicipio")->currentText(), QStringLiteral("São Paulo"));
        QVERIFY(combo("cbEntidade")->isEnabled());
        QCOMPARE(combo("cbEntidade")->currentText(), QStringLiteral("Prefeitura Municipal de São Paulo"));
        QCOMPARE(login()->text(), QStringLiteral(" demo "));

        // Already visible: placed again, not reloaded.
        pick(combo("cbEstado"), QStringLiteral("Acre"));
        window->TrayClick();
        QCOMPARE(combo("cbEstado")->currentText(), QStringLiteral("Acre  (AC)"));
        QCOMPARE(window->findChildren<CaptionedComboBox *>(QStringLiteral("cbEstado")).size(), 1); // built once
    }

    // State XX is not in the gateway's list. Without a matching state the lists below are not
    // filled, even though the remembered city and entity are valid ones, while the login is still
    // restored.
    void rememberedStateNoLongerListed()
    {
        fx->writeSettings(QStringLiteral("demo"), QStringLiteral("XX"), 3550308, 1001);
        start();
        window->TrayClick();
        QCOMPARE(combo("cbEstado")->currentIndex(), -1);
        QCOMPARE(combo("cbMunicipio")->count(), 0);
        QCOMPARE(combo("cbEntidade")->count(), 0);
        QCOMPARE(login()->text(), QStringLiteral("demo"));
    }

    void leftoverEntityWithoutStateIsNoChoice()
    {
        // A first opening selects everything; the next one finds the state gone from the gateway's
        // list while the municipality and entity lists keep their entries.
        fx->writeSettings(QStringLiteral("demo"), QStringLiteral("SP"), 3550308, 1001);
        start();
        window->TrayClick();
        window->hide();
        // Changes the remembered state in memory only; the settings file still says SP. The next
        // opening looks for XX, finds nothing and leaves the lower lists as the first opening
        // filled them.
        window->usuario()->setEstado(QStringLiteral("XX"));
        window->TrayClick();
        QCOMPARE(combo("cbEstado")->currentIndex(), -1);
        // The entity list still shows a selected entry here. ENTRAR must refuse all the same, so
        // an entity counts as chosen only when the state is chosen too.
        QCOMPARE(combo("cbEntidade")->currentText(), QStringLiteral("Prefeitura Municipal de São Paulo"));
        const QByteArray before = fx->readConfig();
        button("btnEntrar")->click();
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().text, QStringLiteral("Por favor, Selecione os dados da entidade."));
        QCOMPARE(fx->readConfig(), before);
    }

    // Picking another state after a complete choice must undo the levels below it: new
    // municipalities with none selected, and an entity list that is disabled and has no selection.
    void changingTheStateAfterAFullChoice()
    {
        start();
        pickDemoChoice();
        pick(combo("cbEstado"), QStringLiteral("Bahia"));
        QVERIFY(combo("cbMunicipio")->isEnabled());
        QCOMPARE(combo("cbMunicipio")->currentIndex(), -1);
        QCOMPARE(combo("cbMunicipio")->itemText(0), QStringLiteral("Feira de Santana"));
        QVERIFY(!combo("cbEntidade")->isEnabled());
        QVERIFY(combo("cbEntidade")->count() > 0); // the old entries stay, none selected
        QCOMPARE(combo("cbEntidade")->currentIndex(), -1);

        // With the login filled in, the missing entity is the only thing left for ENTRAR to
        // complain about.
        login()->setText(QStringLiteral("demo"));
        button("btnEntrar")->click();
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().kind, Dialogs::Kind::Message);
        QCOMPARE(fx->boxes.first().text, QStringLiteral("Por favor, Selecione os dados da entidade."));
        QVERIFY(window->isVisible());
    }

    void municipalityWithoutEntities()
    {
        start();
        pick(combo("cbEstado"), QStringLiteral("Acre"));
        pick(combo("cbMunicipio"), QStringLiteral("Cruzeiro do Sul"));
        QVERIFY(combo("cbEntidade")->isEnabled());
        QCOMPARE(combo("cbEntidade")->count(), 0);
        login()->setText(QStringLiteral("demo"));
        button("btnEntrar")->click();
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().text, QStringLiteral("Por favor, Selecione os dados da entidade."));
        QVERIFY(!QFile::exists(fx->configPath()));
    }

    void entrarWithABlankLogin()
    {
        start();
        pickDemoChoice();
        // Spaces and a tab count as blank. The entity is complete, so the box must be the one
        // about the login.
        login()->setText(QStringLiteral(" \t "));
        button("btnEntrar")->click();
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().text, QStringLiteral("Por favor, preencha o campo Login."));
        QVERIFY(window->isVisible());
        QVERIFY(!QFile::exists(fx->configPath()));
    }

    // A choice the server refuses must leave no trace: neither the file, nor the remembered
    // values, nor the running socket client may change before the server has accepted the new
    // login.
    void entrarRefusedByTheServer()
    {
        fx->writeSettings(QStringLiteral("demo"), QStringLiteral("SP"), 3550308, 1001);
        const QByteArray before = fx->readConfig();
        start();
        // Runs the timer's handler directly instead of waiting for its 2000 ms interval.
        guarded([this] { window->TimerShowMessageTimer(); }); // a first check brings the socket client
        // The pointer is kept to prove later that the same client object is still in use, not
        // merely one with equal settings.
        TLmSocket *socket = window->check()->socket();
        QVERIFY(socket);
        // Drops whatever the first check may have reported, so the box counted below can come only
        // from ENTRAR.
        fx->boxes.clear();
        window->TrayClick();
        pick(combo("cbEstado"), QStringLiteral("Paraná"));
        pick(combo("cbMunicipio"), QStringLiteral("Curitiba"));
        login()->setText(QStringLiteral("demi")); // mistyped, and demo has no inbox at Curitiba anyway
        button("btnEntrar")->click();
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().kind, Dialogs::Kind::Error);
        QCOMPARE(fx->boxes.first().title, Dialogs::applicationTitle());
        QVERIFY2(fx->boxes.first().text.contains(QLatin1String("demi")), qPrintable(fx->boxes.first().text));
        QCOMPARE(fx->readConfig(), before);
        QVERIFY(window->isVisible());
        QVERIFY(!window->TimerShowMessage->isActive());

        // The refusal changed nothing: the remembered settings and the socket client are as they were,
        // so FECHAR confirms them and the notifications go on.
        QCOMPARE(window->usuario()->Login(), QStringLiteral("demo"));
        QCOMPARE(window->usuario()->entidade(), 1001);
        QCOMPARE(window->usuario()->City(), 3550308);
        QCOMPARE(window->usuario()->Estado(), QStringLiteral("SP"));
        QCOMPARE(window->check()->socket(), socket);
        // FECHAR checks the remembered demo login, not the mistyped one still in the field. It is
        // accepted, so no second box appears and the timer starts again.
        button("btnFecharConfiguracao")->click();
        QCOMPARE(fx->boxes.size(), 1);
        QVERIFY(!window->isVisible());
        QVERIFY(window->TimerShowMessage->isActive());
    }

    // ENTRAR needs both status 200 and a body that is a summary. The first row shows the server's
    // own message, with a full stop added; the second has a summary but status 500, and the third
    // has status 200 but a web page, so both end as a communication failure.
    void entrarNeedsASummary_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("box");
        QTest::newRow("server message") << 400 << QByteArray(R"({"mensagem":"Usuário não encontrado"})")
                                        << QStringLiteral("Usuário não encontrado.");
        QTest::newRow("500 with a summary")
            << 500 << QByteArray(R"({"total":0,"name":"Maria"})") << QStringLiteral("falha de comunicação.");
        // A captive portal answers every address with its own page.
        QTest::newRow("200 web page") << 200 << QByteArray("<html><body>Entre na rede</body></html>")
                                      << QStringLiteral("falha de comunicação.");
    }
    void entrarNeedsASummary()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        start();
        pickDemoChoice();
        login()->setText(QStringLiteral("demo"));
        // Set up after the picks: the lists come from the gateway address, which is left alone, so
        // the only request this server sees is the one from ENTRAR.
        FixtureHttpServer documents;
        documents.answer(QStringLiteral("/api/v1/notification"), status, body);
        endpointsForTests().DocumentsUrl = documents.url();
        button("btnEntrar")->click();
        QCOMPARE(documents.requestCount(), 1);
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().kind, Dialogs::Kind::Error);
        QTEST(fx->boxes.first().text, "box");
        QVERIFY(!QFile::exists(fx->configPath()));
        QVERIFY(window->isVisible());
        // The window was opened without settings, so the remembered values must still be entity 0
        // and an empty login after the refusal.
        QCOMPARE(window->usuario()->entidade(), 0);
        QCOMPARE(window->usuario()->Login(), QString());
    }

    void entrarWithAnUnwritableFolder()
    {
        start();
        // Neither beside the executable nor in the user's configuration folder can a file be made.
        setExecutableFolderForTests(fx->folder.filePath(QStringLiteral("gone")));
        // /proc is a kernel file system in which no folder can be created, even by root, so the
        // test does not depend on the account it runs under.
        const QString folder = QStringLiteral("/proc/self/brevora");
        setUserConfigFolderForTests(folder);
        pickDemoChoice();
        login()->setText(QStringLiteral("demo"));
        button("btnEntrar")->click();
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().kind, Dialogs::Kind::Error);
        // The message names the file in the user's folder, the last place tried, not the one
        // beside the executable.
        QCOMPARE(fx->boxes.first().text, QStringLiteral("Unable to write to %1.")
                                             .arg(QDir::toNativeSeparators(folder + QStringLiteral("/config.ini"))));
        QVERIFY(window->isVisible());
    }

    void entrarWithAReadOnlyProgramFolderSavesForTheUser()
    {
        start();
        // As under /usr/bin: nothing can be made beside the executable, the user's own folder takes it.
        setExecutableFolderForTests(QStringLiteral("/proc/self"));
        // Lies inside the fixture's temporary folder, so the fallback never touches the real
        // user's settings.
        const QString user = fx->folder.filePath(QStringLiteral("home/.config/Brevora"));
        pickDemoChoice();
        login()->setText(QStringLiteral("demo"));
        button("btnEntrar")->click();
        // The text of an unexpected box is printed on failure. The condition is tested again
        // because first() on an empty list is not allowed and the message argument is evaluated on
        // success too.
        QVERIFY2(fx->boxes.isEmpty(), fx->boxes.isEmpty() ? "" : qPrintable(fx->boxes.first().text));
        QVERIFY(!window->isVisible());
        QFile saved(QDir(user).filePath(QStringLiteral("config.ini")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("LOGIN=demo"));
    }

    void entrarAccepted()
    {
        start();
        pickDemoChoice();
        login()->setText(QStringLiteral("demo"));
        button("btnEntrar")->click();
        QVERIFY2(fx->boxes.isEmpty(), fx->boxes.isEmpty() ? "" : qPrintable(fx->boxes.first().text));
        QVERIFY(!window->isVisible());
        QVERIFY(window->TimerShowMessage->isActive());
        QCOMPARE(window->TimerShowMessage->interval(), 2000);
        const QString config = QString::fromUtf8(fx->readConfig());
        QVERIFY2(config.contains(QLatin1String("LOGIN=demo")), qPrintable(config));
        QVERIFY2(config.contains(QLatin1String("ESTADO=SP")), qPrintable(config));
        QVERIFY2(config.contains(QLatin1String("CITY=3550308")), qPrintable(config));
        QVERIFY2(config.contains(QLatin1String("ENTIDADE=1001")), qPrintable(config));
        // Compared byte for byte, spaces and key order included. The entity saved as ENTIDADE=1001
        // is the number sent as sac_id.
        QCOMPARE(fx->standin->lastNotificationBody(), QByteArray(R"({"login": "demo", "sac_id": 1001})"));
    }

    // FECHAR hides the window whatever the server says and shows no box; the answer decides only
    // whether the timer starts. With "ninguem" the program stays in the tray without checking.
    void fecharChecksTheRememberedSettings_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<bool>("timerRuns");
        QTest::newRow("accepted") << QStringLiteral("demo") << true;
        QTest::newRow("refused") << QStringLiteral("ninguem") << false;
    }
    void fecharChecksTheRememberedSettings()
    {
        QFETCH(QString, login);
        QFETCH(bool, timerRuns);
        fx->writeSettings(login, QStringLiteral("SP"), 3550308, 1001);
        start();
        window->TrayClick();
        pick(combo("cbEstado"), QStringLiteral("Bahia")); // FECHAR neither takes over nor saves this
        const QByteArray before = fx->readConfig();
        button("btnFecharConfiguracao")->click();
        QVERIFY(fx->boxes.isEmpty());
        QVERIFY(!window->isVisible());
        QCOMPARE(window->TimerShowMessage->isActive(), timerRuns);
        QCOMPARE(fx->readConfig(), before);
    }

    // The same rule as for ENTRAR: a summary counts only with status 200, so a total of 2 in a 500
    // answer does not start the timer. Here the failure stays silent.
    void fecharNeedsASummary_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("timerRuns");
        QTest::newRow("summary") << 200 << QByteArray(R"({"total":0})") << true;
        QTest::newRow("500 with a summary") << 500 << QByteArray(R"({"total":2})") << false;
        QTest::newRow("200 web page") << 200 << QByteArray("<html></html>") << false;
    }
    void fecharNeedsASummary()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        fx->writeSettings(QStringLiteral("demo"), QStringLiteral("SP"), 3550308, 1001);
        start();
        window->TrayClick();
        FixtureHttpServer documents;
        documents.answer(QStringLiteral("/api/v1/notification"), status, body);
        endpointsForTests().DocumentsUrl = documents.url();
        button("btnFecharConfiguracao")->click();
        // Exactly one request shows that FECHAR really asked the server and did not rely on an
        // earlier answer.
        QCOMPARE(documents.requestCount(), 1);
        QVERIFY(fx->boxes.isEmpty());
        QVERIFY(!window->isVisible());
        QTEST(window->TimerShowMessage->isActive(), "timerRuns");
    }

    // The focus goes through the controls in the order they stand; Enter in the login field or on
    // ENTRAR presses ENTRAR, Enter on FECHAR presses FECHAR, Esc is FECHAR wherever the focus is.
    void keyboard_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("pressed"); // the button the key pressed, or none
        QTest::newRow("Enter in LOGIN") << "EdtLogin" << int(Qt::Key_Return) << "btnEntrar";
        QTest::newRow("keypad Enter in LOGIN") << "EdtLogin" << int(Qt::Key_Enter) << "btnEntrar";
        QTest::newRow("Enter on ENTRAR") << "btnEntrar" << int(Qt::Key_Return) << "btnEntrar";
        QTest::newRow("Enter on FECHAR") << "btnFecharConfiguracao" << int(Qt::Key_Return) << "btnFecharConfiguracao";
        QTest::newRow("Enter on a list") << "cbEntidade" << int(Qt::Key_Return) << "";
        QTest::newRow("Esc in LOGIN") << "EdtLogin" << int(Qt::Key_Escape) << "btnFecharConfiguracao";
        QTest::newRow("Esc on a list") << "cbEstado" << int(Qt::Key_Escape) << "btnFecharConfiguracao";
    }
    void keyboard()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(QString, pressed);
        start();
        pickDemoChoice();
        login()->setText(QStringLiteral("demo"));
        window->activateWindow();
        // QApplication::focusWidget() is null until one of the program's windows is active, so the
        // focus checks below would fail, or crash, without this wait.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));

        QStringList tabbed;
        combo("cbEstado")->setFocus();
        // Six controls, six Tabs: each round notes the focused name and then moves on. After the
        // last one the focus must be back at cbEstado, which proves that nothing else, such as the
        // scroll area, takes part in the tab order.
        for (int i = 0; i < 6; ++i) {
            tabbed << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(tabbed, (QStringList{"cbEstado", "cbMunicipio", "cbEntidade", "EdtLogin", "btnEntrar",
                                      "btnFecharConfiguracao"}));
        QCOMPARE(QApplication::focusWidget(), combo("cbEstado"));

        QWidget *target = window->findChild<QWidget *>(focus);
        target->setFocus();
        QCOMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key(key));
        // ENTRAR saves the choice and hides the window; FECHAR hides it and saves nothing.
        QCOMPARE(window->isVisible(), pressed.isEmpty());
        // No settings file exists before the key is pressed, so its presence means ENTRAR. The two
        // checks tell the three outcomes apart: hidden with a file is ENTRAR, hidden without one
        // is FECHAR, and visible without one means that no button was pressed.
        QCOMPARE(QFile::exists(fx->configPath()), pressed == QLatin1String("btnEntrar"));
        QVERIFY(fx->boxes.isEmpty());
    }

    // An administrator preset the entity and left the login to each user: the window opens with the
    // entity selected and the focus where the user types next.
    void presetEntityPutsTheFocusInLogin_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("focus");
        // The configuration opens in all three rows because the login is missing or blank. Only
        // the state, city and entity settings decide whether the focus starts in the login field
        // or in the first list.
        QTest::newRow("entity, no login")
            << QByteArray("[CONFIG]\nESTADO=SP\nCITY=3550308\nENTIDADE=1001\n") << "EdtLogin";
        QTest::newRow("entity, a login of spaces")
            << QByteArray("[CONFIG]\nLOGIN=\"  \"\nESTADO=SP\nCITY=3550308\nENTIDADE=1001\n") << "EdtLogin";
        QTest::newRow("nothing") << QByteArray() << "cbEstado";
    }
    void presetEntityPutsTheFocusInLogin()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, focus);
        if (!config.isEmpty())
            fx->writeConfig(config);
        start();
        QVERIFY(window->isVisible());
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QCOMPARE(QApplication::focusWidget()->objectName(), focus);
        // Without a preset there is no selected entity to confirm, so that row ends with the focus
        // check.
        if (!config.isEmpty()) {
            QCOMPARE(combo("cbEstado")->currentText(), QStringLiteral("São Paulo  (SP)"));
            QCOMPARE(combo("cbMunicipio")->currentText(), QStringLiteral("São Paulo"));
            QCOMPARE(combo("cbEntidade")->currentText(), QStringLiteral("Prefeitura Municipal de São Paulo"));
            // One row restores a login of spaces; cleared first, the field holds exactly "demo"
            // when Enter confirms it.
            login()->clear();
            QTest::keyClicks(login(), QStringLiteral("demo"));
            QTest::keyClick(login(), Qt::Key_Return);
            QVERIFY(!window->isVisible());
            QVERIFY(fx->readConfig().contains("LOGIN=demo"));
        }
    }

    // Every call to a server started from the window or the tray menu shows the wait cursor for as
    // long as it blocks, and takes it away on every path: no error box comes up under it.
    void waitCursorWhileACallBlocks_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("box");
        // The last column says whether a box appears. FECHAR swallows a refusal while ENTRAR and
        // "Verificar agora" report it, and the update check reports its result even when it
        // succeeds.
        QTest::newRow("ENTRAR answered late") << "ENTRAR" << 200 << false;
        QTest::newRow("ENTRAR refused late") << "ENTRAR" << 400 << true;
        QTest::newRow("FECHAR refused late") << "FECHAR" << 400 << false;
        QTest::newRow("Verificar agora refused late") << "Verificar agora" << 400 << true;
        QTest::newRow("Verificar atualização answered late") << "Verificar atualização" << 200 << true;
        QTest::newRow("Configurações with the gateway late") << "Configurações" << 200 << false;
    }
    void waitCursorWhileACallBlocks()
    {
        QFETCH(QString, action);
        QFETCH(int, status);
        QFETCH(bool, box);
        fx->writeSettings(QStringLiteral("demo"), QStringLiteral("SP"), 3550308, 1001);
        start();
        QVERIFY(!window->isVisible());
        FixtureHttpServer late;
        FixtureHttpServer::Answer answer;
        answer.status = status;
        // One body serves both kinds of request: total makes it a summary for ENTRAR, version
        // answers the update check.
        answer.body = status == 200 ? QByteArray(R"({"total":0,"version":"9.9.9.9"})")
                                    : QByteArray(R"({"mensagem":"Usuário não encontrado"})");
        answer.delayMs = 600;
        late.setAnswer(QStringLiteral("/api/v1/notification"), answer);
        endpointsForTests().DocumentsUrl = late.url();
        // ENTRAR and FECHAR need the window open. It is opened before the clock starts and while
        // the gateway is still the quick one, so only the click itself is measured.
        if (action == QLatin1String("ENTRAR") || action == QLatin1String("FECHAR"))
            window->TrayClick();
        QCOMPARE(overrideShape(), -1);

        QList<int> cursorAtBoxes;
        // Takes the place of the fixture's recording of boxes, so this test looks at cursorAtBoxes
        // and not at fx->boxes. The cursor is noted at the moment a box would appear.
        Dialogs::setHandlerForTests(
            [&](Dialogs::Kind, const QString &, const QString &) { cursorAtBoxes << overrideShape(); });
        // An opener that does nothing keeps the update check from starting a browser on the
        // machine that runs the tests.
        ScopedOverride<TlibFunctions::Opener> noBrowser(TlibFunctions::openerForTests(),
                                                        [](WId, const QString &, const QString &) {});
        // The gateway's three answers for the remembered choice, each of them late.
        FixtureHttpServer gateway;
        const auto lateAnswer = [&gateway](const QString &path, const QByteArray &body) {
            FixtureHttpServer::Answer slow;
            slow.body = body;
            slow.delayMs = 200;
            gateway.setAnswer(path, slow);
        };
        lateAnswer(QStringLiteral("/api/v1/ufs/94"), R"({"data":{"ufs":[{"DESCRICAO":"São Paulo","ENT_UF":"SP"}]}})");
        lateAnswer(QStringLiteral("/api/v1/citys/SP/94"),
                   R"({"data":{"citys":[{"DESCRICAO":"São Paulo","ID":3550308}]}})");
        lateAnswer(QStringLiteral("/api/v1/entities/3550308/94"),
                   R"({"data":{"entities":[{"ENT_NOME":"Prefeitura","ENT_CODIGO":1001}]}})");
        QElapsedTimer blocked;
        blocked.start();
        // The look at 300 ms falls inside every blocked period: halfway through a single 600 ms
        // answer, or in the second of three 200 ms answers, which lasts from about 200 to 400 ms.
        // In the latter case it also shows that the cursor covers the later requests.
        CursorSampler sampler(300);
        if (action == QLatin1String("ENTRAR")) {
            button("btnEntrar")->click();
        } else if (action == QLatin1String("FECHAR")) {
            button("btnFecharConfiguracao")->click();
        } else if (action == QLatin1String("Verificar agora")) {
            window->Verificaragora1->trigger();
        } else if (action == QStringLiteral("Verificar atualização")) {
            window->Verificaratualizao1->trigger();
        } else {
            // Three late answers in a row: the states, the municipalities and the entities.
            endpointsForTests().GatewayUrl = gateway.url();
            window->Configuraes1->trigger();
            QCOMPARE(gateway.requestCount(), 3);
            QCOMPARE(combo("cbEntidade")->currentText(), QStringLiteral("Prefeitura"));
        }
        // Joins the sampler's thread; the look was taken while this thread was blocked in the
        // action above.
        QCOMPARE(sampler.shape(), int(Qt::WaitCursor));
        // Proves that the action waited for the late answers, 600 ms at once or 3 × 200 ms. Had it
        // returned earlier, the sampled cursor would say nothing.
        QVERIFY(blocked.elapsed() >= 600);
        QCOMPARE(overrideShape(), -1);
        QCOMPARE(!cursorAtBoxes.isEmpty(), box);
        // A box under the wait cursor would look as if the program were still busy, so the cursor
        // must be gone before any box comes up.
        for (int shape : cursorAtBoxes)
            QCOMPARE(shape, -1);
    }

    // A list that fails to load leaves a form that says what ENTRAR will find: nothing below it.
    void failedLoadLeavesACoherentForm_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::newRow("the states, on opening") << "states";
        QTest::newRow("the municipalities, on a new state") << "municipalities";
    }
    void failedLoadLeavesACoherentForm()
    {
        QFETCH(QString, failing);
        fx->writeSettings(QStringLiteral("demo"), QStringLiteral("SP"), 3550308, 1001);
        start();
        window->TrayClick();
        // Starts from a fully loaded form, so that there are old entries which the failed load has
        // to clear away.
        QCOMPARE(combo("cbEntidade")->currentText(), QStringLiteral("Prefeitura Municipal de São Paulo"));
        if (failing == QLatin1String("states")) {
            window->hide();
            // The unconfirmed text must not survive the reopening: the login check below expects
            // "demo" in both rows.
            login()->setText(QStringLiteral("maria")); // typed, never confirmed
            // Nothing listens on this port, so the connection is refused at once and the test need
            // not wait for a timeout.
            endpointsForTests().GatewayUrl = QStringLiteral("http://127.0.0.1:%1/").arg(closedLoopbackPort());
            window->TrayClick();
            QCOMPARE(combo("cbEstado")->count(), 0);
        } else {
            endpointsForTests().GatewayUrl = QStringLiteral("http://127.0.0.1:%1/").arg(closedLoopbackPort());
            pick(combo("cbEstado"), QStringLiteral("Bahia"));
            // The picked state stays selected although its municipalities could not be loaded.
            QCOMPARE(combo("cbEstado")->currentText(), QStringLiteral("Bahia  (BA)"));
        }
        // One failure gives one box: the loads that depend on the failed list must not be tried
        // and reported as well.
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().kind, Dialogs::Kind::Error); // the refused connection
        QVERIFY(window->isVisible());
        QCOMPARE(combo("cbMunicipio")->count(), 0);
        QVERIFY(!combo("cbMunicipio")->isEnabled());
        QCOMPARE(combo("cbEntidade")->currentIndex(), -1);
        QVERIFY(!combo("cbEntidade")->isEnabled());
        QVERIFY(combo("cbEntidade")->isPromptShown());
        QCOMPARE(login()->text(), QStringLiteral("demo")); // the remembered login, which ENTRAR would take

        const QByteArray before = fx->readConfig();
        // ENTRAR finds no entity and adds the second box, asking for the selection. The file keeps
        // the earlier choice.
        button("btnEntrar")->click();
        QCOMPARE(fx->boxes.size(), 2);
        QCOMPARE(fx->boxes.last().text, QStringLiteral("Por favor, Selecione os dados da entidade."));
        QCOMPARE(fx->readConfig(), before);
    }

    // "Verificar agora" runs the check at once: a popup when documents wait, the box when the document
    // API fails, and the tooltip's time of the last check whenever a summary came.
    void checkNow_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("summary");
        QTest::addColumn<int>("popups");
        QTest::addColumn<bool>("errorBox");
        // Three waiting documents still make one popup: the check announces the summary, not each
        // document.
        QTest::newRow("documents waiting") << 200 << QByteArray(R"({"total":3,"name":"Maria"})") << 1 << false;
        QTest::newRow("nothing new") << 200 << QByteArray(R"({"total":0})") << 0 << false;
        QTest::newRow("document API fails") << 500 << QByteArray() << 0 << true;
    }
    void checkNow()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, summary);
        FixtureHttpServer documents;
        documents.answer(QStringLiteral("/api/v1/notification"), status, summary);
        endpointsForTests().DocumentsUrl = documents.url();
        fx->writeSettings(QStringLiteral("demo"), QStringLiteral("SP"), 3550308, 1001);
        start();
        const QList<QAction *> items = window->PopupMenu1->actions();
        // Fixes the order of the menu: Configurações, then "Verificar agora", then the closing
        // entry, with nothing between them.
        QCOMPARE(items.indexOf(window->Verificaragora1), items.indexOf(window->Configuraes1) + 1);
        QCOMPARE(items.indexOf(window->Fechar1), items.indexOf(window->Verificaragora1) + 1);
        QCOMPARE(window->Verificaragora1->text(), QStringLiteral("Verificar agora"));
        // No check has run yet, so a valid time afterwards can come only from the menu action.
        QVERIFY(!window->check()->lastSuccess().isValid());

        window->Verificaragora1->trigger();
        QCOMPARE(documents.requestCount(), 1);
        // Popups are counted as children of the window. The cast matches the int column, since
        // QTEST needs the same type on both sides.
        QTEST(int(window->findChildren<TFrmNotificacao *>().size()), "popups");
        QTEST(!fx->boxes.isEmpty(), "errorBox");
        // A total of 0 counts as a successful check as well; only the failed request leaves the
        // time unset and out of the tooltip.
        QCOMPARE(window->check()->lastSuccess().isValid(), status == 200);
        QCOMPARE(window->Tray->toolTip().contains(QStringLiteral("última verificação às ")), status == 200);
        QVERIFY(window->Tray->toolTip().startsWith(QStringLiteral("Notificações do Tramitex")));
        QVERIFY(!window->isVisible());
    }

    // Once the tooltip says that no document can arrive, the tray picture says it too, badge and all;
    // it goes back when the session returns.
    void trayIconWhileTheSessionIsDown()
    {
        // The two timings belong together: the link must stay down for 300 ms before it is
        // reported, while reconnecting is tried after 50 to 150 ms. Both are set before the window
        // exists.
        NotificationCheck::timingsForTests().linkDownNotice = std::chrono::milliseconds(300);
        Pacing::shared() = Pacing(28, 50); // reconnect waits of 50-150 ms
        FixtureWsServer messaging;
        QVERIFY(messaging.listen());
        endpointsForTests().MessagingUrl = messaging.url();
        fx->writeSettings(QStringLiteral("demo"), QStringLiteral("SP"), 3550308, 1001);
        start();
        guarded([this] { window->TimerShowMessageTimer(); });
        const int badge = window->trayImageIndex();
        QVERIFY(badge > 0); // demo's seeded document
        // The connection is made in the background, so the test waits for it with the event loop
        // running, and then for the first frame to reach the server.
        QTRY_VERIFY(window->check()->socket() && window->check()->socket()->connected());
        QVERIFY(messaging.waitForFrames(1));
        QVERIFY(!window->trayShowsOffline());
        // Equal cache keys mean that the tray holds the very icon from the list, so no pixels need
        // comparing.
        QCOMPARE(window->Tray->icon().cacheKey(), window->ImageList.icon(badge).cacheKey());

        // Stalled first, then cut off. With a server that still answered, a reconnect after at
        // most 150 ms would end the outage before the 300 ms notice was due.
        messaging.setStall(true);
        messaging.abort();
        QTRY_VERIFY(window->check()->linkDownSince().isValid());
        QVERIFY(window->Tray->toolTip().contains(QStringLiteral("sem conexão desde")));
        QVERIFY(window->trayShowsOffline());
        // The badge number must survive the change: the offline picture is the variant of the same
        // index, not a general one.
        QCOMPARE(window->Tray->icon().cacheKey(), window->ImageList.icon(badge, true).cacheKey());

        // The server answers again, and one of the client's own reconnect attempts restores the
        // link; the test triggers none.
        messaging.setStall(false);
        QTRY_VERIFY(window->check()->socket()->connected());
        // Waited for separately, because the tray may follow the socket's state a little later.
        QTRY_VERIFY(!window->trayShowsOffline());
        QCOMPARE(window->Tray->icon().cacheKey(), window->ImageList.icon(badge).cacheKey());
        QVERIFY(!window->Tray->toolTip().contains(QStringLiteral("sem conexão desde")));
    }

    // Where it fits, the window looks exactly as its form: the scroll area that lets a small screen
    // reach every control shows nothing of itself.
    void looksAsItsFormWhereItFits()
    {
        fx->writeSettings(QStringLiteral("demo"), QStringLiteral("SP"), 3550308, 1001);
        start();
        window->TrayClick();
        QVERIFY(!window->findChild<QScrollArea *>()->verticalScrollBar()->isVisible());
        QCOMPARE(window->size(), QSize(427, 540));

        // A bare widget that gets the same form from uic, without the program's scroll area around
        // it, serves as the reference picture.
        QWidget plain;
        Ui::TFrmProtocoloNotificacoes form;
        form.setupUi(&plain);
        // The pictures are not taken from the bare form but copied from the window, label by label
        // through the object names. The same is done below for the list entries and the login.
        for (QLabel *label : {form.imgLogoConfig, form.Image1, form.Image2, form.Image3})
            label->setPixmap(window->findChild<QLabel *>(label->objectName())->pixmap());
        for (CaptionedComboBox *list : {form.cbEstado, form.cbMunicipio, form.cbEntidade}) {
            // Only the selected entry is copied, since a closed list shows nothing else. Each list
            // is enabled to match the window, where the complete choice enabled all three.
            list->addItem(combo(qPrintable(list->objectName()))->currentText());
            list->setCurrentIndex(0);
            list->setEnabled(true);
        }
        form.EdtLogin->setText(login()->text());
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        // Each widget is grabbed while it is the active window, because styles draw inactive
        // windows and focus differently. The two can't be active together, so the first picture is
        // kept for the comparison.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        const QImage active = window->grab().toImage();
        plain.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&plain));
        QCOMPARE(plain.grab().toImage(), active);
    }

    // Without settings the window opens during construction, so the failed load of the states
    // happens inside start(). The error must end in a single box and an empty list, not in a
    // window that never appears.
    void gatewayDownStillShowsTheWindow()
    {
        endpointsForTests().GatewayUrl = QStringLiteral("http://127.0.0.1:1/");
        start();
        QVERIFY(window->isVisible());
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().kind, Dialogs::Kind::Error);
        QCOMPARE(combo("cbEstado")->count(), 0);
    }
};

// Supplies main() with a QApplication, which widgets need, and runs every private slot that is not
// a data or set-up function. The moc include below is needed because the Q_OBJECT class is defined
// in a source file, not in a header.
QTEST_MAIN(TestConfigWindow)
#include "tst_configwindow.moc"
