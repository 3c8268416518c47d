#pragma once

#include <QObject>
#include <QThread>

#include <memory>
#include <type_traits>

// A thread with an event loop of its own, and a way to run a function on it and wait for the result.
// The program under test makes blocking requests on the test's main thread, so servers that answer
// it must live elsewhere.
class StandinThread
{
public:
    StandinThread();
    ~StandinThread();

    StandinThread(const StandinThread &) = delete;
    StandinThread &operator=(const StandinThread &) = delete;

    // Runs function on the thread and returns its result; runs it directly when called from the
    // thread itself (blocking on ourselves would never return). Not after stop().
    template<typename Function>
    auto call(Function function) const -> std::invoke_result_t<Function>
    {
        using Result = std::invoke_result_t<Function>;
        if (QThread::currentThread() == m_thread.get())
            return function();
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(m_context.get(), function, Qt::BlockingQueuedConnection);
        } else {
            Result result{};
            QMetaObject::invokeMethod(
                m_context.get(), [&result, &function] { result = function(); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

    // Hands a parentless object living on the calling thread (and its children) to the thread.
    void adopt(QObject *object) { object->moveToThread(m_thread.get()); }

    // Ends the event loop and waits for the thread; safe to call twice.
    void stop();
    bool isRunning() const;

private:
    std::unique_ptr<QThread> m_thread;
    // Lives on the thread; the functions of call() are queued to it.
    std::unique_ptr<QObject> m_context;
};
