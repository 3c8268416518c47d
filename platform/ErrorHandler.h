#pragma once

#include <QString>

#include <exception>
#include <utility>

// The application's default error handler: no exception ever crosses into Qt's event loop. Every
// slot, timer tick, event override and menu handler runs inside guarded(), which shows what escapes
// in an error box and lets the program go on.

// The text the box shows: the message, with "." appended when its last character sorts after ".".
QString errorBoxText(const QString &message);

// Shows the exception currently being handled (call from inside a catch block).
void showCurrentException() noexcept;

template<typename Handler>
void guarded(Handler &&handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        showCurrentException();
    }
}
