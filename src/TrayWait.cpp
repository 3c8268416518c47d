/*
 * Polls for a notification area from start() until one appears or the wait runs out, and in the
 * second case shows one message and stops looking.
 */
#include "TrayWait.h"

#include "Dialogs.h"
#include "ErrorHandler.h"

#include <QSystemTrayIcon>

TrayWait::Timings &TrayWait::timingsForTests()
{
    static Timings values;
    return values;
}

namespace {

// What the program waits: the shipped values, unless a test changed them.
const TrayWait::Timings &timings()
{
    return TrayWait::timingsForTests();
}

} // namespace

QString TrayWait::missingMessage()
{
    // A single arg() fills both %1 places.
    return QStringLiteral("Não foi encontrada uma área de notificação (bandeja do sistema) nesta área de trabalho, "
                          "por isso o ícone do %1 não pode ser mostrado.\n\n"
                          "O programa continua em execução e avisa quando chegarem novos documentos. O ícone aparece "
                          "assim que houver uma área de notificação. Para abrir as configurações, inicie o %1 "
                          "novamente.")
        .arg(Dialogs::applicationTitle());
}

// An empty probe falls back to Qt's own check, so m_available can be called without a test.
TrayWait::TrayWait(QObject *parent, Probe available)
    : QObject(parent), m_available(available ? std::move(available) : Probe(&QSystemTrayIcon::isSystemTrayAvailable))
{
    connectGuarded(&m_poll, &QTimer::timeout, this, &TrayWait::poll);
}

void TrayWait::start()
{
    if (m_available())
        return;
    m_waited.start();
    m_poll.start(timings().pollMs);
}

void TrayWait::poll()
{
    // Looked at before the time limit, so an area that appears by the last tick brings no message.
    if (m_available()) {
        m_poll.stop();
        return;
    }
    // With the default timings, a tick at 29000 ms returns here; the first at 30000 ms or later
    // goes on to the message.
    if (m_waited.elapsed() < timings().waitMs)
        return;
    m_poll.stop(); // once: the box below runs an event loop of its own
    Dialogs::showMessage(missingMessage());
}
