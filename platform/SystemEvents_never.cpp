#include "SystemEventsBackend.h"

// A system whose wakes this program cannot learn of, and whose network it takes as always up.
std::unique_ptr<QObject> SystemEventsBackend::watchResume(std::function<void()>)
{
    return nullptr;
}

std::unique_ptr<QObject> SystemEventsBackend::watchNetwork(std::function<void(bool)>)
{
    return nullptr;
}
