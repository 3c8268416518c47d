#include "ResumingTlsFront.h"

struct ResumingTlsFront::State
{};

bool ResumingTlsFront::isAvailable()
{
    return false;
}

ResumingTlsFront::ResumingTlsFront(const QString &, const QString &, quint16, quint16)
{}

ResumingTlsFront::~ResumingTlsFront() = default;

bool ResumingTlsFront::isListening() const
{
    return false;
}

quint16 ResumingTlsFront::port() const
{
    return 0;
}

QList<bool> ResumingTlsFront::handshakes() const
{
    return {};
}

int ResumingTlsFront::failedHandshakes() const
{
    return 0;
}

bool ResumingTlsFront::waitForHandshakes(int, int) const
{
    return false;
}
