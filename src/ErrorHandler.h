#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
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

// Connects `signal` of `sender` to the member function `slot` of `receiver`, called inside guarded().
// The signal's arguments are not passed on. The connection ends with either object.
template<typename Sender, typename Signal, typename Receiver, typename Slot>
QMetaObject::Connection connectGuarded(Sender *sender, Signal signal, Receiver *receiver, Slot slot)
{
    return QObject::connect(sender, signal, receiver,
                            [receiver, slot] { guarded([receiver, slot] { std::invoke(slot, receiver); }); });
}
