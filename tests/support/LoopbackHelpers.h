#pragma once

#include <QString>

// A ws:// URL on 127.0.0.1 at a port where nobody listens: connecting is refused at once.
// Empty when no port could be found.
QString refusedWebSocketUrl();
