/*
 * Starts a worker thread together with the object that receives its queued calls, and joins the
 * thread before either of them is destroyed.
 */
#include "StandinThread.h"

StandinThread::StandinThread() : m_thread(std::make_unique<QThread>()), m_context(std::make_unique<QObject>())
{
    m_thread->setObjectName(QStringLiteral("standin"));
    m_context->moveToThread(m_thread.get());
    m_thread->start();
}

StandinThread::~StandinThread()
{
    stop();
}

void StandinThread::stop()
{
    if (!m_thread->isRunning())
        return;
    m_thread->quit();
    m_thread->wait();
}

bool StandinThread::isRunning() const
{
    return m_thread->isRunning();
}
