#pragma once

#include "Lib/WebSocket.h"
#include "TaskbarPlacement.h"
#include "TrayImageList.h"
#include "UuarioLogin.h"

#include <QString>
#include <QWidget>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class TCityList;
class TEntitieList;
class TUFModelList;

namespace Ui {
class TFrmProtocoloNotificacoes;
}

// The main window: the configuration window when visible, and otherwise the owner of the tray icon,
// the notification timer, the socket client and every open popup.
class TFrmProtocoloNotificacoes : public QWidget
{
    Q_OBJECT

public:
    explicit TFrmProtocoloNotificacoes(QWidget *parent = nullptr);
    ~TFrmProtocoloNotificacoes() override;

    // Tests shorten the notification timer's first tick and its period; the program keeps 2 s and 5 min.
    struct Timings
    {
        int firstTickMs = 2000;
        int periodMs = 300000;
    };
    static Timings &timingsForTests();

    // The non-visual components, reachable for the check and for tests. They live as long as the window.
    TrayImageList ImageList;
    QMenu *const PopupMenu1;
    QAction *const mniVersion;
    QAction *const N1;
    QAction *const Verificaratualizao1;
    QAction *const Configuraes1;
    QAction *const Fechar1;
    QSystemTrayIcon *const Tray;
    QTimer *const TimerShowMessage;

    int trayImageIndex() const { return FTrayImageIndex; }
    const QString &version() const { return FVersion; }
    TUuarioLogin *usuario() const { return FUsuario; }
    TLmSocket *socket() const { return FSocket.get(); }
    // A socket message still waits for its check (queued, or held back by a check that runs).
    bool socketCheckPending() const { return FSocketCheckPending; }
    // The configuration window's widgets, built on first use.
    Ui::TFrmProtocoloNotificacoes *form()
    {
        ensureForm();
        return ui.get();
    }

    // Handlers.
    void TrayClick();
    void Fechar1Click();
    void Verificaratualizao1Click();
    void TimerShowMessageTimer();
    void btnEntrarClick();
    void btnFecharConfiguracaoClick();
    void cbEstadoChange();
    void cbMunicipioChange();

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void ensureForm();
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void loadUFs();
    void loadCitys();
    void loadEntities();
    void checkNotifications();
    void ensureSocket(qint32 entidade, const QString &login);
    void showSummary(qint32 entidade, const QString &login);
    void onSocketMessage();
    void queueSocketCheck();
    struct Summary;
    Summary readSummary(qint32 entidade, const QString &login) const;
    void setTrayImage(int index);
    QString trayBadgeSuffix() const;
    void writeErrorLog(const QString &message);
    void reportCheckFailure() noexcept; // from inside a catch block

    std::unique_ptr<Ui::TFrmProtocoloNotificacoes> ui;
    std::unique_ptr<TUFModelList> Fufs;
    std::unique_ptr<TCityList> FCitys;
    std::unique_ptr<TEntitieList> FEntities;
    TUuarioLogin *FUsuario = nullptr;
    QString FVersion;
    TLmSocket::Ptr FSocket; // may be dropped while its Connect waits in an event loop
    int FTrayImageIndex = 0;
    bool FSocketCheckPending = false; // a socket message came after the last check began
    bool FSocketCheckQueued = false;  // its check is queued on the event loop
    int FChecksRunning = 0;           // checks on the stack (they nest in event loops)
    bool FCheckErrorShown = false;    // an error box of the check is open
    int FOpenPopups = 0;              // popups not yet destroyed
};

// The one main window, while it exists.
extern TFrmProtocoloNotificacoes *FrmProtocoloNotificacoes;
