/*
 * Drives the real configuration window through its child controls and checks what a user or the
 * next start would notice. A test puts settings or endpoints in place, then builds the window with
 * start(), because construction already reads the settings and decides between opening the form
 * and starting the notification timer. Picks and clicks then run the window's own handlers, which
 * talk to local servers. The outcome is read from four places: the window's visibility,
 * TimerShowMessage, the message boxes recorded in fx->boxes, and the settings file.
 */
#include "AppError.h"
#include "AppPaths.h"
#include "CaptionedComboBox.h"
#include "ErrorHandler.h"
#include "FixtureHttpServer.h"
#include "Main.h"
#include "ProgramFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

// The configuration window against the stand-in gateway and document API.
class TestConfigWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<ProgramFixture> fx;
    // Uses the services and folders of the fixture, so it is created after fx and destroyed before
    // it.
    std::unique_ptr<TFrmProtocoloNotificacoes> window;

    // Looks the list up at each call and answers null as long as the form has not been built,
    // which startDecision() relies on.
    CaptionedComboBox *combo(const char *name) const
    {
        return window->findChild<CaptionedComboBox *>(QLatin1String(name));
    }
    QLineEdit *login() const { return window->findChild<QLineEdit *>(QStringLiteral("EdtLogin")); }
    QAbstractButton *button(const char *name) const
    {
        return window->findChild<QAbstractButton *>(QLatin1String(name));
    }

    // Settings and a changed gateway address must be in place before this call, since the
    // constructor already uses them.
    void start() { window = std::make_unique<TFrmProtocoloNotificacoes>(); }

    // What a user's pick in a list does: select the entry and raise the list's change.
    static void pick(CaptionedComboBox *list, const QString &textStart)
    {
        // Takes the first entry that begins with the text, so a short start such as "Bahia" finds
        // "Bahia  (BA)".
        for (int i = 0; i < list->count(); ++i) {
            if (list->itemText(i).startsWith(textStart)) {
                // Selecting from code does not count as a user's choice, so activated() is emitted
                // by hand. The handlers run during the emit, and the next list is ready when
                // pick() returns.
                list->setCurrentIndex(i);
                emit list->activated(i);
                return;
            }
        }
        // QFAIL marks the test as failed but returns from this helper alone; the calling test goes
        // on.
        QFAIL(qPrintable(QStringLiteral("no entry starts with ") + textStart));
    }

    void pickDemoChoice()
    {
        // The order matters: each pick fills the list that the next one searches.
        pick(combo("cbEstado"), QStringLiteral("São Paulo  (SP)"));
        pick(combo("cbMunicipio"), QStringLiteral("São Paulo"));
        // No pick is made in the entity list: choosing the municipality has already selected its
        // entity.
        QCOMPARE(combo("cbEntidade")->currentText(), QStringLiteral("Prefeitura Municipal de São Paulo"));
    }

private slots:
    void init()
    {
        fx = std::make_unique<ProgramFixture>();
        QVERIFY(fx->standin->isRunning());
    }

    void cleanup()
    {
        // The window goes first, while the services it may still be using exist.
        window.reset();
        fx.reset();
    }

    void startDecision_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("configurationOpens");
        // An empty value means that no settings file is written at all, as on a first start.
        QTest::newRow("no settings") << QByteArray() << true;
        // The quotes keep the spaces in the value. A login of nothing but spaces counts as
        // missing, and so does entity 0 in the next row.
        QTest::newRow("entity with a login of spaces")
            << QByteArray("[CONFIG]\nLOGIN=\"   \"\nENTIDADE=1001\n") << true;
        QTest::newRow("entity 0 with a login") << QByteArray("[CONFIG]\nLOGIN=demo\nENTIDADE=0\n") << true;
        QTest::newRow("complete settings")
            << QByteArray("[CONFIG]\nLOGIN=demo\nESTADO=SP\nCITY=3550308\nENTIDADE=1001\n") << false;
    }
    void startDecision()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, configurationOpens);
        if (!config.isEmpty())
            fx->writeConfig(config);
        start();
        // The window and the timer exclude each other: either the form is open for a choice, or
        // the checks are due in 2000 ms.
        QCOMPARE(window->isVisible(), configurationOpens);
        QCOMPARE(combo("cbEstado") != nullptr, configurationOpens); // the form is built when first shown
        QCOMPARE(window->TimerShowMessage->isActive(), !configurationOpens);
        QCOMPARE(window->TimerShowMessage->interval(), 2000);
        QCOMPARE(window->trayImageIndex(), 0);
        QCOMPARE(window->mniVersion->text(), QStringLiteral("Versão : ") + window->version());
        QVERIFY(!window->mniVersion->isEnabled());
        // Incomplete settings are no error: the form opens without a message.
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
        QCOMPARE(combo("cbEstado")->currentIndex(), -1);
        // The lower two lists stay empty and disabled until a state is chosen.
        QVERIFY(!combo("cbMunicipio")->isEnabled());
        QCOMPARE(combo("cbMunicipio")->count(), 0);
        QVERIFY(!combo("cbEntidade")->isEnabled());
        QCOMPARE(combo("cbEntidade")->count(), 0);
        QCOMPARE(login()->text(), QString());
        // Opening the window must not create the settings file; that is left to an accepted login.
        QVERIFY(!QFile::exists(fx->configPath()));
    }

    void reopeningRestoresTheRememberedChoice()
    {
        fx->writeSettings(QStringLiteral("\" demo \""), QStringLiteral("SP"), 3550308, 1001); // quoted: spaces kept
        start();
        // The settings are complete, so the program starts hidden and the tray click is what
        // builds the form.
        QVERIFY(!window->isVisible());
        window->TrayClick();
        QVERIFY(window->isVisible());
        // Built whole on this first showing: its fixed size, title and pictures.
        QCOMPARE(window->size(), QSize(427, 540));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QCOMPARE(window->windowTitle(), QStringLiteral("Notificações de protocolo."));
        QVERIFY(!window->findChild<QLabel *>(QStringLiteral("Image1"))->pixmap().isNull());
        // The checks pause while the user has the configuration open.
        QVERIFY(!window->TimerShowMessage->isActive());
        // The choice is restored level by level: the state SP fills the municipalities, 3550308
        // selects one of them, and 1001 selects the entity in the list that follows.
        QCOMPARE(combo("cbEstado")->currentText(), QStringLiteral("São Paulo  (SP)"));
        QVERIFY(combo("cbMunicipio")->isEnabled());
        QCOMPARE(combo("cbMunicipio")->currentText(), QStringLiteral("São Paulo"));
        QVERIFY(combo("cbEntidade")->isEnabled());
        QCOMPARE(combo("cbEntidade")->currentText(), QStringLiteral("Prefeitura Municipal de São Paulo"));
        // The spaces around the login survive reading and display; it is not trimmed on the way.
        QCOMPARE(login()->text(), QStringLiteral(" demo "));

        // Already visible: placed again, not reloaded.
        pick(combo("cbEstado"), QStringLiteral("Acre"));
        window->TrayClick();
        // A reload would have put the remembered São Paulo back in place of the user's unsaved
        // pick.
        QCOMPARE(combo("cbEstado")->currentText(), QStringLiteral("Acre  (AC)"));
        QCOMPARE(window->findChildren<CaptionedComboBox *>(QStringLiteral("cbEstado")).size(), 1); // built once
    }

    void rememberedStateNoLongerListed()
    {
        // Municipality and entity are valid in themselves, but with an unknown state their lists
        // are not loaded. The login does not depend on the lists and is still filled in.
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
        // Hidden directly rather than by FECHAR, so no check of the settings runs in between. The
        // next tray click finds the window hidden and restores the choice again.
        window->hide();
        // Changes the remembered state in memory; the file still says SP.
        window->usuario()->setEstado(QStringLiteral("XX"));
        window->TrayClick();
        QCOMPARE(combo("cbEstado")->currentIndex(), -1);
        // The entity list still shows a selected entry, so a check of that list alone would let
        // the click through. ENTRAR has to notice that the state is missing.
        QCOMPARE(combo("cbEntidade")->currentText(), QStringLiteral("Prefeitura Municipal de São Paulo"));
        const QByteArray before = fx->readConfig();
        button("btnEntrar")->click();
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().text, QStringLiteral("Por favor, Selecione os dados da entidade."));
        // A rejected click must leave the settings file byte for byte as it was.
        QCOMPARE(fx->readConfig(), before);
    }

    void changingTheStateAfterAFullChoice()
    {
        start();
        pickDemoChoice();
        pick(combo("cbEstado"), QStringLiteral("Bahia"));
        QVERIFY(combo("cbMunicipio")->isEnabled());
        // The municipalities are those of the new state, with none selected, so the entity of the
        // old state no longer counts.
        QCOMPARE(combo("cbMunicipio")->currentIndex(), -1);
        QCOMPARE(combo("cbMunicipio")->itemText(0), QStringLiteral("Feira de Santana"));
        QVERIFY(!combo("cbEntidade")->isEnabled());
        QVERIFY(combo("cbEntidade")->count() > 0); // the old entries stay, none selected
        QCOMPARE(combo("cbEntidade")->currentIndex(), -1);

        // The login is filled in so that the missing entity is the one thing left to complain
        // about.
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
        // The list is enabled although it is empty: the municipality was chosen, it just has no
        // entity to offer.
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
        // Spaces and a tab count as an empty login. The lists are complete, so the message can
        // only be about the login.
        login()->setText(QStringLiteral(" \t "));
        button("btnEntrar")->click();
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().text, QStringLiteral("Por favor, preencha o campo Login."));
        QVERIFY(window->isVisible());
        QVERIFY(!QFile::exists(fx->configPath()));
    }

    void entrarRefusedByTheServer()
    {
        fx->writeSettings(QStringLiteral("demo"), QStringLiteral("SP"), 3550308, 1001);
        const QByteArray before = fx->readConfig();
        start();
        guarded([this] { window->TimerShowMessageTimer(); }); // a first check brings the socket client
        // Kept to show further down that the very same object is still in use after the refusal.
        TLmSocket *socket = window->check()->socket();
        QVERIFY(socket);
        // Boxes from the first check are dropped, so the counts below start from zero.
        fx->boxes.clear();
        window->TrayClick();
        pick(combo("cbEstado"), QStringLiteral("Paraná"));
        pick(combo("cbMunicipio"), QStringLiteral("Curitiba"));
        login()->setText(QStringLiteral("demi")); // mistyped, and demo has no inbox at Curitiba anyway
        button("btnEntrar")->click();
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().kind, Dialogs::Kind::Error);
        QCOMPARE(fx->boxes.first().title, Dialogs::applicationTitle());
        // The message names the login just typed, which shows that the new choice was tried and
        // not the remembered one.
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
        // A new client at this point would mean that the refused login had already replaced the
        // working connection.
        QCOMPARE(window->check()->socket(), socket);
        button("btnFecharConfiguracao")->click();
        // Still the one box from ENTRAR: FECHAR adds none.
        QCOMPARE(fx->boxes.size(), 1);
        QVERIFY(!window->isVisible());
        QVERIFY(window->TimerShowMessage->isActive());
    }

    void entrarNeedsASummary_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("box");
        // The text of the server is shown with a full stop added: "Usuário não encontrado" becomes
        // "Usuário não encontrado."
        QTest::newRow("server message") << 400 << QByteArray(R"({"mensagem":"Usuário não encontrado"})")
                                        << QStringLiteral("Usuário não encontrado.");
        // The body alone would pass as a summary, so the status has to be checked as well. The
        // next row is the reverse: a good status without a summary.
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
        FixtureHttpServer documents;
        documents.answer(QStringLiteral("/api/v1/notification"), status, body);
        endpointsForTests().DocumentsUrl = documents.url();
        button("btnEntrar")->click();
        // One click sends one request; a refusal is not tried again.
        QCOMPARE(documents.requestCount(), 1);
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().kind, Dialogs::Kind::Error);
        QTEST(fx->boxes.first().text, "box");
        QVERIFY(!QFile::exists(fx->configPath()));
        QVERIFY(window->isVisible());
        // The choice is not taken over in memory either: entity 0 and an empty login are the
        // values of a user without settings.
        QCOMPARE(window->usuario()->entidade(), 0);
        QCOMPARE(window->usuario()->Login(), QString());
    }

    void entrarWithAnUnwritableFolder()
    {
        start();
        // Neither beside the executable nor in the user's configuration folder can a file be made.
        setExecutableFolderForTests(fx->folder.filePath(QStringLiteral("gone")));
        // No file can be created under /proc, not even by root, so the test does not depend on the
        // rights it runs with.
        const QString folder = QStringLiteral("/proc/self/brevora");
        setUserConfigFolderForTests(folder);
        pickDemoChoice();
        login()->setText(QStringLiteral("demo"));
        button("btnEntrar")->click();
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().kind, Dialogs::Kind::Error);
        // The login itself is accepted; it is the saving that fails. The message names the file in
        // the user's folder, the last place tried.
        QCOMPARE(fx->boxes.first().text, QStringLiteral("Unable to write to %1.")
                                             .arg(QDir::toNativeSeparators(folder + QStringLiteral("/config.ini"))));
        // The window stays open, so the user's choice is not lost without notice.
        QVERIFY(window->isVisible());
    }

    void entrarWithAReadOnlyProgramFolderSavesForTheUser()
    {
        start();
        // As under /usr/bin: nothing can be made beside the executable, the user's own folder takes it.
        setExecutableFolderForTests(QStringLiteral("/proc/self"));
        // The user's folder is not redirected by this test; the file is expected here, inside the
        // fixture's own folder.
        const QString user = fx->folder.filePath(QStringLiteral("home/.config/Brevora"));
        pickDemoChoice();
        login()->setText(QStringLiteral("demo"));
        button("btnEntrar")->click();
        // The condition in the message keeps first() from being called on an empty list.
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
        // Each key is looked for separately, so the order of the lines and further keys do not
        // matter.
        const QString config = QString::fromUtf8(fx->readConfig());
        QVERIFY2(config.contains(QLatin1String("LOGIN=demo")), qPrintable(config));
        QVERIFY2(config.contains(QLatin1String("ESTADO=SP")), qPrintable(config));
        QVERIFY2(config.contains(QLatin1String("CITY=3550308")), qPrintable(config));
        QVERIFY2(config.contains(QLatin1String("ENTIDADE=1001")), qPrintable(config));
        // Compared as exact bytes: the login as typed and the number of the chosen entity, down to
        // the spaces after colons and comma.
        QCOMPARE(fx->standin->lastNotificationBody(), QByteArray(R"({"login": "demo", "sac_id": 1001})"));
    }

    void fecharChecksTheRememberedSettings_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<bool>("timerRuns");
        // FECHAR asks the server about the remembered login, and the answer decides nothing but
        // whether the timer runs again.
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
        // Unlike ENTRAR, a refusal here raises no box, and the window closes in both cases.
        QVERIFY(fx->boxes.isEmpty());
        QVERIFY(!window->isVisible());
        QCOMPARE(window->TimerShowMessage->isActive(), timerRuns);
        QCOMPARE(fx->readConfig(), before);
    }

    void fecharNeedsASummary_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("timerRuns");
        // The same rule as for ENTRAR: it takes both a good status and a summary. A total of 0 is
        // still a valid summary.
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
        // Changed once the form is open, so the lists are already loaded and the click reaches
        // this server.
        endpointsForTests().DocumentsUrl = documents.url();
        button("btnFecharConfiguracao")->click();
        QCOMPARE(documents.requestCount(), 1);
        QVERIFY(fx->boxes.isEmpty());
        QVERIFY(!window->isVisible());
        QTEST(window->TimerShowMessage->isActive(), "timerRuns");
    }

    void gatewayDownStillShowsTheWindow()
    {
        // Set before start(), because the states are fetched while the window is being built.
        // Nothing is expected to listen on this local port, so the request fails.
        endpointsForTests().GatewayUrl = QStringLiteral("http://127.0.0.1:1/");
        start();
        QVERIFY(window->isVisible());
        // The failure is reported once and does not keep the form from opening; the state list
        // just stays empty.
        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.first().kind, Dialogs::Kind::Error);
        QCOMPARE(combo("cbEstado")->count(), 0);
    }
};

QTEST_MAIN(TestConfigWindow)
#include "tst_configwindow.moc"
