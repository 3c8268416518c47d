#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Whether a header of that name is among them (names compare without regard to case).
bool namesHeader(const HttpHeaders &headers, const QByteArray &name);

// A server's answer to one HTTP/1.1 request, its body decoded.
struct HttpAnswer
{
    int statusCode = 0;
    HttpHeaders headers; // as they came, in order
    QByteArray body;     // after the transfer and content codings (chunked; gzip, deflate)

    QByteArray header(const QByteArray &name) const; // the first of that name (any case), or empty
    QList<QByteArray> headerValues(const QByteArray &name) const;
};

// Reads one answer from the bytes of a connection, as they come. Interim answers (1xx) are passed
// over; the body ends by its length, by its last chunk, or when the server closes the connection.
// Everything read counts against a bound, the head and the decoded body together: an answer that
// passes it fails at once, so a server that never stops (or a small compressed body that inflates
// to GBs) costs no more than the bound.
class HttpAnswerReader
{
public:
    enum class State { Reading, Done, Failed };
    enum class Failure { None, Closed, Corrupt, TooLarge };

    explicit HttpAnswerReader(qint64 maxBytes);
    ~HttpAnswerReader();
    HttpAnswerReader(const HttpAnswerReader &) = delete;
    HttpAnswerReader &operator=(const HttpAnswerReader &) = delete;

    // More bytes from the connection. Bytes after the end of the answer are ignored.
    State read(const char *data, qsizetype size);
    State read(const QByteArray &data) { return read(data.constData(), data.size()); }
    // The server closed the connection: the answer is done only if its body runs to the close.
    State closed();

    State state() const { return m_state; }
    Failure failure() const { return m_failure; }
    // The answer so far; whole once the state is Done.
    const HttpAnswer &answer() const { return m_answer; }
    HttpAnswer takeAnswer() { return std::move(m_answer); }

private:
    enum class Phase { Head, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Body, UntilClose, End };
    class Inflater;

    bool readHead();
    bool startBody();
    bool takeLine(QByteArray &line);
    bool append(const char *data, qsizetype size); // into the body, through the content coding
    bool count(qint64 bytes);
    State fail(Failure failure);
    State finish();

    const qint64 m_maxBytes;
    qint64 m_counted = 0; // head bytes and decoded body bytes so far
    State m_state = State::Reading;
    Failure m_failure = Failure::None;
    Phase m_phase = Phase::Head;
    QByteArray m_pending; // bytes read and not yet taken apart
    qint64 m_left = 0;    // bytes still to come in the body or the chunk under way
    HttpAnswer m_answer;
    std::unique_ptr<Inflater> m_inflater;
};
