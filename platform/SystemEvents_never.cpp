#include "SystemEventsBackend.h"

// A system whose wakes this program cannot learn of, and whose network it takes as always up.
std::unique_ptr<QObject> SystemEventsBackend::watchResume(std::function<void()>)
{
    return nullptr;
}

QString SystemEventsBackend::networkBackend()
{
    return QString();
}
