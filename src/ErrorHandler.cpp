#include "ErrorHandler.h"

#include "AppError.h"
#include "Dialogs.h"

#include <QDebug>

QString errorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void showCurrentException() noexcept
{
    try {
        QString message;
        try {
            throw;
        } catch (const AppError &e) {
            message = e.message();
        } catch (const std::exception &e) {
            message = QString::fromLocal8Bit(e.what());
        } catch (...) {
            message = QStringLiteral("Erro desconhecido");
        }
        Dialogs::showError(errorBoxText(message));
    } catch (...) {
        // Showing the box failed too (out of memory, say): nothing sensible is left to do but go on.
        qWarning("An error could not be shown");
    }
}
