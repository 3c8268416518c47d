#pragma once

#include <QObject>

#include <functional>
#include <memory>

// What each system provides under SystemEvents, one file per system.
namespace SystemEventsBackend {

// Calls onResume from the event loop after each wake from sleep, for as long as the object returned
// lives; null where this system gives no such notice.
std::unique_ptr<QObject> watchResume(std::function<void()> onResume);

// Calls onChange from the event loop with whether any network is up, once the system first tells and
// whenever that changes, for as long as the object returned lives; null where this system cannot tell.
std::unique_ptr<QObject> watchNetwork(std::function<void(bool online)> onChange);

} // namespace SystemEventsBackend
