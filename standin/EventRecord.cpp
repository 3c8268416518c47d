#include "EventRecord.h"

#include <chrono>

EventRecord::EventRecord(const QString &path) : m_file(path)
{
    (void)m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
}

void EventRecord::write(const QString &what, const QString &detail)
{
    if (!m_file.isOpen())
        return;
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
    QByteArray line = QByteArray::number(static_cast<qint64>(now.count())) + ' ' + what.toUtf8();
    if (!detail.isEmpty())
        line += ' ' + detail.toUtf8();
    line += '\n';
    m_file.write(line);
}
