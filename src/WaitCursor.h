#pragma once

// The wait cursor over the program's windows for as long as it lives. The calls to the servers block
// the user interface by design: without it, a click on a slow network shows nothing at all for
// seconds, and the user clicks again. It goes on every path out of the scope, exceptions included,
// so an error box never comes up under a wait cursor. Scopes may nest.
class WaitCursor
{
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};
