// The answer reader on any bytes from a connection: it never crashes, never holds more than its bound,
// and reads the same answer however the bytes are cut into pieces as they arrive.
#include "HttpAnswerReader.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr qint64 Bound = 16 * 1024;

void require(bool condition, const char *what)
{
    if (condition)
        return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

struct Outcome
{
    HttpAnswerReader::State state;
    HttpAnswerReader::Failure failure;
    int status;
    QByteArray body;
    qsizetype headers;
};

Outcome readIn(const QByteArray &bytes, qsizetype piece, bool close)
{
    HttpAnswerReader reader(Bound);
    for (qsizetype at = 0; at < bytes.size() && reader.state() == HttpAnswerReader::State::Reading; at += piece)
        reader.read(bytes.constData() + at, qMin(piece, bytes.size() - at));
    if (close)
        reader.closed();
    const HttpAnswer &answer = reader.answer();
    require(answer.body.size() <= Bound, "the body passed the bound");
    if (reader.state() == HttpAnswerReader::State::Failed)
        return {reader.state(), reader.failure(), 0, {}, 0};
    return {reader.state(), reader.failure(), answer.statusCode, answer.body, answer.headers.size()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte says how the rest is cut and whether the connection closes after it.
    const qsizetype piece = (data[0] & 0x3f) + 1;
    const bool close = data[0] & 0x40;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const Outcome whole = readIn(bytes, bytes.size() + 1, close);
    const Outcome cut = readIn(bytes, piece, close);
    require(whole.state == cut.state && whole.failure == cut.failure, "the pieces changed the outcome");
    require(whole.status == cut.status && whole.body == cut.body && whole.headers == cut.headers,
            "the pieces changed the answer");
    if (whole.state == HttpAnswerReader::State::Done)
        require(whole.status >= 100 && whole.status <= 999, "an answer without a status");
    return 0;
}
