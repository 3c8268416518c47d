#pragma once

#include <QString>

// What tells the user's desktop session apart from every other one on the machine, for programs that
// keep one running copy per session.
namespace UserSession {

// A folder private to the user where a session's lock files belong.
QString runtimeFolder();

// A short text, safe in file and pipe names, that differs between the sessions the user may have open
// at once (on X11 and Wayland the display, on Windows the session number).
QString key();

// A short text, safe in file and pipe names, that differs between the users of the machine (on
// Windows a hash of the user's SID, elsewhere the user id).
QString userKey();

// Lets the process with that id (0: whichever the user's next step reaches) bring a window to the
// front, as only the program the user has just started may on Windows; nothing elsewhere.
void allowForeground(qint64 processId);

// The name under which a QLocalServer for `name` listens, reachable by this user in this session only.
QString localServerName(const QString &name);

} // namespace UserSession
