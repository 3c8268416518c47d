#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// What each system provides under SystemEvents, one file per system.
namespace SystemEventsBackend {

// Calls onResume from the event loop after each wake from sleep, for as long as the object returned
// lives; null where this system gives no such notice.
std::unique_ptr<QObject> watchResume(std::function<void()> onResume);

// The name of Qt's network-information backend for this system.
QString networkBackend();

} // namespace SystemEventsBackend
