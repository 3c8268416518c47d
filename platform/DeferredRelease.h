#pragma once

#include <functional>
#include <utility>

// A release asked for inside my own call waits until that call returns.
//
// An object whose calls wait in local event loops (a blocking connect, a retry pause, an event it
// delivers) can be let go by its owner from anywhere inside them. It keeps one DeferredRelease and
// opens a Scope at the top of every call and every event it delivers; the owner's deleter calls
// release() with what ends the object. That runs at once when no Scope of the object is open, and
// otherwise when the outermost open Scope closes, so no frame of the object's own code ever runs on a
// freed object. A Scope must be the first local of its function: everything after it in the frame is
// already gone when the release runs. Until then pending() is true, and the object's code should start
// nothing new. One thread only, like the objects that use it.
class DeferredRelease
{
public:
    class Scope
    {
    public:
        explicit Scope(DeferredRelease &owner) : m_owner(owner) { ++m_owner.m_depth; }
        ~Scope()
        {
            if (--m_owner.m_depth == 0 && m_owner.m_end) {
                // The object (and this DeferredRelease with it) may be gone once end() returns.
                const std::function<void()> end = std::exchange(m_owner.m_end, nullptr);
                end();
            }
        }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        DeferredRelease &m_owner;
    };

    // Ends the object now, or once its outermost running call returns. Asked twice, the first stands.
    void release(std::function<void()> end)
    {
        if (m_depth == 0) {
            end();
            return;
        }
        if (!m_end)
            m_end = std::move(end);
    }

    // A release waits for a call of the object to return.
    bool pending() const { return bool(m_end); }
    // A call of the object is on the stack.
    bool busy() const { return m_depth > 0; }

private:
    int m_depth = 0;
    std::function<void()> m_end;
};
