#include "HttpAnswerReader.h"

#include <zlib.h>

#include <limits>
#include <utility>

namespace {

bool isToken(const QByteArray &name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name)
        if (c <= ' ' || c >= 127 || c == ':' || c == '"' || c == '(' || c == ')' || c == ',' || c == '/' || c == ';'
            || c == '<' || c == '=' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '{'
            || c == '}')
            return false;
    return true;
}

bool isDigits(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// "HTTP/1.1 200 OK": the status, or 0 when the line is no status line.
int statusOf(const QByteArray &line)
{
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || line.at(7) < '0' || line.at(7) > '9' || line.at(8) != ' ')
        return 0;
    const QByteArray code = line.mid(9, 3);
    if (!isDigits(code) || (line.size() > 12 && line.at(12) != ' '))
        return 0;
    const int status = code.toInt();
    return status >= 100 ? status : 0;
}

// The last coding of a list such as "gzip, chunked", in lower case.
QByteArray lastCoding(const QByteArray &list)
{
    const qsizetype comma = list.lastIndexOf(',');
    return list.mid(comma + 1).trimmed().toLower();
}

} // namespace

bool namesHeader(const HttpHeaders &headers, const QByteArray &name)
{
    for (const auto &header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray HttpAnswer::header(const QByteArray &name) const
{
    for (const auto &header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    return {};
}

QList<QByteArray> HttpAnswer::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            values.append(header.second);
    return values;
}

// Undoes a gzip or deflate content coding, a piece at a time.
class HttpAnswerReader::Inflater
{
public:
    enum class Kind { Gzip, Deflate };
    explicit Inflater(Kind kind) : m_kind(kind) {}
    ~Inflater()
    {
        if (m_started)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Hands the decoded bytes to take, which may refuse them; false when the data is corrupt.
    template<typename Take>
    bool inflate(const char *data, qsizetype size, Take take)
    {
        while (size > 0 && !m_ended) {
            if (!m_started || m_betweenMembers) {
                // The first two bytes of the data say what it is ("deflate" should be a zlib stream,
                // yet some servers send the bare deflate data); after a gzip member, whether another
                // member follows or something else that is left alone, as browsers do.
                const qsizetype need = qMin<qsizetype>(2 - m_start.size(), size);
                m_start.append(data, need);
                data += need;
                size -= need;
                if (m_start.size() < 2)
                    return true;
                const QByteArray start = std::exchange(m_start, {});
                if (!m_started) {
                    if (!begin(start))
                        return false;
                } else if (uchar(start.at(0)) != 0x1f || uchar(start.at(1)) != 0x8b) {
                    m_ended = true;
                    return true;
                } else {
                    inflateReset(&m_stream);
                    m_betweenMembers = false;
                }
                if (feed(start.constData(), start.size(), take) < 0)
                    return false;
                continue;
            }
            const qsizetype used = feed(data, size, take);
            if (used < 0)
                return false;
            data += used;
            size -= used;
        }
        return true;
    }

    // Whether the data has come to an end (a gzip body may end after any of its members).
    bool ended() const { return m_ended || m_betweenMembers; }

private:
    bool begin(const QByteArray &start)
    {
        int windowBits = MAX_WBITS + 32; // zlib or gzip, told by the header
        if (m_kind == Kind::Deflate) {
            const auto first = uchar(start.at(0));
            const auto second = uchar(start.at(1));
            const bool zlibHeader = (first & 0x0f) == Z_DEFLATED && (first * 256 + second) % 31 == 0;
            windowBits = zlibHeader ? MAX_WBITS : -MAX_WBITS;
        }
        m_started = inflateInit2(&m_stream, windowBits) == Z_OK;
        return m_started;
    }

    // Inflates until the input is used or the member ends; how much input it used, or -1 when the
    // data is corrupt.
    template<typename Take>
    qsizetype feed(const char *data, qsizetype size, Take take)
    {
        qsizetype used = 0;
        while (used < size) {
            // zlib counts in unsigned int.
            const auto piece = uInt(qMin<qsizetype>(size - used, std::numeric_limits<int>::max()));
            m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data + used));
            m_stream.avail_in = piece;
            int result = Z_OK;
            do {
                char out[16 * 1024];
                m_stream.next_out = reinterpret_cast<Bytef *>(out);
                m_stream.avail_out = sizeof out;
                result = ::inflate(&m_stream, Z_NO_FLUSH);
                if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                    return -1;
                if (!take(out, qsizetype(sizeof out - m_stream.avail_out))) {
                    m_ended = true; // refused: the caller has already failed the answer
                    return size;
                }
            } while (result != Z_STREAM_END && (m_stream.avail_out == 0 || (result == Z_OK && m_stream.avail_in > 0)));
            used += piece - m_stream.avail_in;
            if (result == Z_STREAM_END) {
                if (m_kind == Kind::Gzip)
                    m_betweenMembers = true;
                else
                    m_ended = true;
                return used;
            }
            if (m_stream.avail_in > 0)
                return -1; // no way forward with input left: zlib is stuck
        }
        return used;
    }

    const Kind m_kind;
    z_stream m_stream{};
    bool m_started = false;
    bool m_ended = false;          // the data is over; what else comes is left alone
    bool m_betweenMembers = false; // a gzip member has ended, and another may follow
    QByteArray m_start;            // the first bytes of the data or of the next member, until there are two
};

HttpAnswerReader::HttpAnswerReader(qint64 maxBytes) : m_maxBytes(maxBytes)
{}

HttpAnswerReader::~HttpAnswerReader() = default;

HttpAnswerReader::State HttpAnswerReader::read(const char *data, qsizetype size)
{
    if (m_state != State::Reading || size <= 0)
        return m_state;
    m_pending.append(data, size);
    qsizetype at = 0;
    bool lineUnfinished = false;
    while (m_state == State::Reading && at < m_pending.size() && !lineUnfinished) {
        const qsizetype available = m_pending.size() - at;
        switch (m_phase) {
        case Phase::Body:
        case Phase::ChunkData:
        case Phase::UntilClose: {
            const qsizetype n = m_phase == Phase::UntilClose ? available : qsizetype(qMin<qint64>(available, m_left));
            if (!append(m_pending.constData() + at, n))
                break;
            at += n;
            if (m_phase != Phase::UntilClose && (m_left -= n) == 0) {
                if (m_phase == Phase::Body)
                    finish();
                else
                    m_phase = Phase::ChunkDataEnd;
            }
            break;
        }
        case Phase::End:
            at = m_pending.size();
            break;
        default: {
            const qsizetype end = m_pending.indexOf('\n', at);
            if (end < 0) {
                // The rest of the line is still to come.
                if (m_counted + available > m_maxBytes)
                    fail(Failure::TooLarge);
                lineUnfinished = true;
                break;
            }
            QByteArray line = m_pending.mid(at, end - at);
            at = end + 1;
            if (!count(line.size() + 1))
                break;
            if (line.endsWith('\r'))
                line.chop(1);
            if (!takeLine(line))
                fail(Failure::Corrupt);
            break;
        }
        }
    }
    m_pending.remove(0, at);
    return m_state;
}

HttpAnswerReader::State HttpAnswerReader::closed()
{
    if (m_state != State::Reading)
        return m_state;
    if (m_phase == Phase::UntilClose)
        return finish();
    return fail(Failure::Closed);
}

// One line of the head, of the chunk framing or of the trailers, without its line end.
bool HttpAnswerReader::takeLine(QByteArray &line)
{
    switch (m_phase) {
    case Phase::Head:
        if (m_answer.statusCode == 0) {
            m_answer.statusCode = statusOf(line);
            return m_answer.statusCode != 0;
        }
        if (line.isEmpty())
            return readHead();
        if ((line.startsWith(' ') || line.startsWith('\t')) && !m_answer.headers.isEmpty()) {
            // A header continued on the next line: one value with a space between.
            QByteArray &value = m_answer.headers.last().second;
            value += ' ' + line.trimmed();
            value = value.trimmed();
            return true;
        } else {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon);
            if (colon < 0 || !isToken(name))
                return false;
            m_answer.headers.append({name, line.mid(colon + 1).trimmed()});
            return true;
        }
    case Phase::ChunkSize: {
        QByteArray size = line;
        if (const qsizetype semicolon = size.indexOf(';'); semicolon >= 0)
            size.truncate(semicolon);
        size = size.trimmed();
        bool ok = false;
        const qint64 bytes = size.size() <= 15 ? size.toLongLong(&ok, 16) : -1;
        if (!ok || bytes < 0 || size.startsWith('+') || size.startsWith('-'))
            return false;
        m_left = bytes;
        m_phase = bytes == 0 ? Phase::Trailers : Phase::ChunkData;
        return true;
    }
    case Phase::ChunkDataEnd:
        m_phase = Phase::ChunkSize;
        return line.isEmpty();
    case Phase::Trailers:
        if (line.isEmpty())
            finish();
        return true;
    default:
        return false;
    }
}

// The empty line after the headers: an interim answer is passed over, a final one says how its body
// comes.
bool HttpAnswerReader::readHead()
{
    const int status = m_answer.statusCode;
    if (status < 200 && status != 101) {
        m_answer = HttpAnswer();
        return true;
    }
    return startBody();
}

bool HttpAnswerReader::startBody()
{
    const QByteArray coding = lastCoding(m_answer.header("Content-Encoding"));
    if (coding == "gzip" || coding == "x-gzip")
        m_inflater = std::make_unique<Inflater>(Inflater::Kind::Gzip);
    else if (coding == "deflate")
        m_inflater = std::make_unique<Inflater>(Inflater::Kind::Deflate);
    // Other codings are passed on as they come.

    const int status = m_answer.statusCode;
    if (status < 200 || status == 204 || status == 304) {
        m_inflater.reset();
        finish();
        return true;
    }
    const QList<QByteArray> transfer = m_answer.headerValues("Transfer-Encoding");
    if (!transfer.isEmpty()) {
        m_phase = lastCoding(transfer.last()) == "chunked" ? Phase::ChunkSize : Phase::UntilClose;
        return true;
    }
    const QList<QByteArray> lengths = m_answer.headerValues("Content-Length");
    if (lengths.isEmpty()) {
        m_phase = Phase::UntilClose;
        return true;
    }
    for (const QByteArray &length : lengths)
        if (length != lengths.first())
            return false;
    const QByteArray length = lengths.first();
    if (!isDigits(length))
        return false;
    bool ok = false;
    m_left = length.size() <= 18 ? length.toLongLong(&ok) : 0;
    if (!ok || m_left > m_maxBytes) {
        // Told at once: no need to wait for a body that would pass the bound.
        fail(Failure::TooLarge);
        return true;
    }
    m_phase = Phase::Body;
    if (m_left == 0)
        finish();
    return true;
}

bool HttpAnswerReader::append(const char *data, qsizetype size)
{
    if (!m_inflater) {
        if (!count(size))
            return false;
        m_answer.body.append(data, size);
        return true;
    }
    const bool intact = m_inflater->inflate(data, size, [this](const char *out, qsizetype n) {
        if (!count(n))
            return false;
        m_answer.body.append(out, n);
        return true;
    });
    if (!intact)
        fail(Failure::Corrupt);
    return m_state == State::Reading;
}

bool HttpAnswerReader::count(qint64 bytes)
{
    m_counted += bytes;
    if (m_counted <= m_maxBytes)
        return true;
    fail(Failure::TooLarge);
    return false;
}

HttpAnswerReader::State HttpAnswerReader::fail(Failure failure)
{
    m_state = State::Failed;
    m_failure = failure;
    m_answer.body.clear();
    m_pending.clear();
    return m_state;
}

HttpAnswerReader::State HttpAnswerReader::finish()
{
    // A compressed body that stops before its end is a broken one.
    if (m_inflater && !m_inflater->ended())
        return fail(Failure::Corrupt);
    m_phase = Phase::End;
    m_state = State::Done;
    m_pending.clear();
    return m_state;
}
