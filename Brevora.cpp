#include "Dialogs.h"
#include "ErrorHandler.h"
#include "FileVersionRecord.h"
#include "LeakReport.h"
#include "Main.h"
#include "MemoryTrim.h"
#include "Resources.h"
#include "SingleInstance.h"
#include "TrayWait.h"
#include "VersionRecord.h"

#include <QApplication>
#include <QNetworkProxyFactory>

// The version record the tray menu shows (on Windows the .rc file carries it instead).
BREVORA_DEFINE_FILE_VERSION_RECORD(BREVORA_VERSION_MAJOR, BREVORA_VERSION_MINOR, BREVORA_VERSION_PATCH,
                                   BREVORA_VERSION_TWEAK, BREVORA_VERSION_MAJOR, BREVORA_VERSION_MINOR,
                                   BREVORA_VERSION_PATCH, BREVORA_VERSION_TWEAK);

int main(int argc, char *argv[])
{
    enableLeakReportAtExit();
    keepLargeBuffersOffHeap();
    QApplication app(argc, argv);
    // One Brevora per user session: a second start (the menu entry while the one started at login
    // runs) hands over to the running one, which says it is in the tray and checks at once (or brings
    // its configuration window forward when nothing is configured yet), and ends.
    SingleInstance instance;
    if (!instance.claim()) {
        if (instance.activateRunning())
            return 0;
        // No running Brevora answers for the lock: it was left by a run that ended, whose process
        // number the lock's own test took for a live one. It is taken over, or, where it cannot be,
        // the program runs without it rather than not at all.
        if (!instance.takeOver())
            instance.runUnguarded();
    }

    initBrevoraResources();
    loadQtTranslation();
    // The program lives in the tray: popups and boxes come and go, and only closing the main window
    // ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    // Requests go through the proxy the user's system is set up with.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    if (!instance.lockProblem().isEmpty())
        Dialogs::showMessage(instance.lockProblem());

    // Created hidden; it decides by itself whether the configuration window opens.
    TFrmProtocoloNotificacoes window;
    connectGuarded(&instance, &SingleInstance::activationRequested, &window, &TFrmProtocoloNotificacoes::anotherStart);
    TrayWait trayWait;
    trayWait.start();
    return app.exec();
}
