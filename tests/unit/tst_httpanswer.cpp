/*
 * Hands HttpAnswerReader raw HTTP answers from memory and checks how it ends: state, failure,
 * status and body. The helpers at the top build bodies as a server would send them (deflate, zlib,
 * gzip, chunked), and reads_data() joins them to heads to make its rows. reads() sends each row
 * through readIn() in several piece sizes and compares the Outcome. Two further tests cover the
 * exact size bound and the header lookups. Rows not marked closeAtEnd must reach their end from
 * the bytes alone.
 */
#include "HttpAnswerReader.h"

#include <QtTest>

namespace {

using State = HttpAnswerReader::State;
using Failure = HttpAnswerReader::Failure;

// The bare deflate data of bytes, from the zlib stream Qt makes (less its 2-byte head and 4-byte sum).
QByteArray bareDeflate(const QByteArray &bytes)
{
    // qCompress puts a 4-byte length of its own before the zlib stream, so 4 + 2 bytes go from the
    // front; the last 4 are the zlib checksum.
    return qCompress(bytes).mid(4 + 2).chopped(4);
}

QByteArray zlibStream(const QByteArray &bytes)
{
    return qCompress(bytes).mid(4);
}

quint32 crc32Of(const QByteArray &bytes)
{
    // The CRC-32 that gzip carries starts from all ones and is inverted at the end; without both
    // steps the sum in the trailer would not match.
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= uchar(c);
        // 0u - (crc & 1u) is a mask: 0xffffffff when the low bit is set, so the polynomial is
        // mixed in, and 0 when it is clear, which leaves a plain shift.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Lowest byte first, the order of the gzip trailer: 0x01020304 gives 04 03 02 01.
QByteArray littleEndian(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xff);
    return out;
}

// One whole gzip member: a ten-byte header without optional fields, the bare deflate data, then
// the CRC and the length of the uncompressed bytes. QByteArrayLiteral takes its size from the
// literal, so the zeros in the header stay in.
QByteArray gzip(const QByteArray &bytes)
{
    return QByteArrayLiteral("\x1f\x8b\x08\0\0\0\0\0\0\x03") + bareDeflate(bytes) + littleEndian(crc32Of(bytes))
           + littleEndian(quint32(bytes.size()));
}

// The head must end with its line break, as Content-Length is appended straight after it; the
// blank line that ends the headers is added here.
QByteArray withLength(const QByteArray &head, const QByteArray &body)
{
    return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Sizes are written in hex. "ab" in pieces of 1 becomes 1, a, 1, b, then the closing 0 and a blank
// line. pieceSize must be above zero, or the loop would not advance.
QByteArray chunked(const QByteArray &body, int pieceSize)
{
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += pieceSize) {
        const QByteArray piece = body.mid(at, pieceSize);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

struct Outcome
{
    State state;
    Failure failure;
    int status;
    QByteArray body;

    bool operator==(const Outcome &other) const
    {
        // A failed answer has no status worth the name, whatever it had read.
        return state == other.state && failure == other.failure && body == other.body
               && (state == State::Failed || status == other.status);
    }
    QString describe() const
    {
        return QStringLiteral("state %1, failure %2, status %3, %4 bytes")
            .arg(int(state))
            .arg(int(failure))
            .arg(status)
            .arg(body.size());
    }
};

// The answer fed in pieces of the given size, then the connection closed if asked.
Outcome readIn(const QByteArray &raw, qsizetype piece, bool closeAtEnd, qint64 maxBytes)
{
    HttpAnswerReader reader(maxBytes);
    // Stops as soon as the reader leaves Reading, so later pieces are not offered to a finished or
    // failed reader. The last piece is cut to what remains: 10 bytes in pieces of 7 go in as 7 and
    // 3.
    for (qsizetype at = 0; at < raw.size() && reader.state() == State::Reading; at += piece)
        reader.read(raw.constData() + at, qMin(piece, raw.size() - at));
    if (closeAtEnd)
        reader.closed();
    return {reader.state(), reader.failure(), reader.answer().statusCode, reader.answer().body};
}

// The accented letter takes two bytes in UTF-8, so lengths and chunk sizes count bytes, not
// characters.
const QByteArray Json = QByteArrayLiteral("{\"total\":3,\"nome\":\"Jo\xc3\xa3o\"}");

} // namespace

class TestHttpAnswer : public QObject
{
    Q_OBJECT

private slots:
    // Every answer reads the same whether it comes at once, a byte at a time or in odd pieces.
    void reads_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("closeAtEnd");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        const qint64 max = 1024 * 1024;
        // closeAtEnd is false unless a row asks for it, so such an answer must be Done without the
        // connection closing. The enums travel as int and are cast back in reads().
        const auto done = [&](const char *name, const QByteArray &raw, int status, const QByteArray &body,
                              bool closeAtEnd = false) {
            QTest::newRow(name) << raw << closeAtEnd << max << int(State::Done) << int(Failure::None) << status << body;
        };
        // The status 0 is only a filler, which Outcome ignores for failures. The empty body is
        // compared, so a failed answer must not hand out what it had decoded.
        const auto failed = [&](const char *name, const QByteArray &raw, Failure failure, bool closeAtEnd = false,
                                qint64 bound = 1024 * 1024) {
            QTest::newRow(name) << raw << closeAtEnd << bound << int(State::Failed) << int(failure) << 0
                                << QByteArray();
        };
        const QByteArray ok = "HTTP/1.1 200 OK\r\n";

        done("by length", withLength(ok, Json), 200, Json);
        done("bytes after the end are left alone", ok + "Content-Length: 2\r\n\r\nhello", 200, "he");
        done("bare line ends", "HTTP/1.1 201 Created\nContent-Length: 2\n\nok", 201, "ok");
        done("no reason phrase", "HTTP/1.0 404\r\nContent-Length: 0\r\n\r\n", 404, "");
        done("to the close", ok + "Content-Type: text/plain\r\n\r\nall of it", 200, "all of it", true);
        // The chunk size A is hex for the ten digits that follow it.
        done("chunked, with extensions and trailers",
             ok + "Transfer-Encoding: chunked\r\n\r\n3;name=value\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\n",
             200, "abc0123456789");
        // The chunked text is only 66 bytes, short of the stated 100, so a reader that went by the
        // length would still be waiting.
        done("chunked over a length",
             ok + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(Json, 4), 200, Json);
        done("interim answers passed over",
             "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + withLength(ok, "ok"), 200,
             "ok");
        // Five bytes are announced and none come; the status alone has to end the answer.
        done("no body for 204", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", 204, "");
        done("no body for 304", "HTTP/1.1 304 Not Modified\r\n\r\n", 304, "");
        done("gzip", withLength(ok + "Content-Encoding: gzip\r\n", gzip(Json)), 200, Json);
        done("gzip in chunks",
             ok + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(gzip(Json), 5), 200, Json);
        done("two gzip members", withLength(ok + "Content-Encoding: gzip\r\n", gzip("{\"a\":") + gzip("1}")), 200,
             "{\"a\":1}");
        done("gzip with padding after it",
             withLength(ok + "Content-Encoding: gzip\r\n", gzip(Json) + QByteArray(8, '\0')), 200, Json);
        done("gzip to the close", ok + "Content-Encoding: gzip\r\n\r\n" + gzip(Json), 200, Json, true);
        done("deflate as zlib", withLength(ok + "Content-Encoding: deflate\r\n", zlibStream(Json)), 200, Json);
        done("deflate bare", withLength(ok + "Content-Encoding: deflate\r\n", bareDeflate(Json)), 200, Json);
        done("other codings passed on", withLength(ok + "Content-Encoding: br\r\n", "\x0b\x02"), 200, "\x0b\x02");
        done("large compressed body within the bound",
             withLength(ok + "Content-Encoding: gzip\r\n", gzip(QByteArray(900 * 1024, 'x'))), 200,
             QByteArray(900 * 1024, 'x'));

        failed("not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", Failure::Corrupt);
        failed("status not a number", "HTTP/1.1 2x0 OK\r\n\r\n", Failure::Corrupt);
        failed("header without a colon", ok + "Content-Length 2\r\n\r\nok", Failure::Corrupt);
        failed("lengths that differ", ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nokk", Failure::Corrupt);
        failed("negative length", ok + "Content-Length: -1\r\n\r\n", Failure::Corrupt);
        failed("chunk size not hex", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", Failure::Corrupt);
        failed("chunk longer than told", ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n",
               Failure::Corrupt);
        failed("gzip that is not", withLength(ok + "Content-Encoding: gzip\r\n", "plain text, not gzip"),
               Failure::Corrupt);
        // Nine bytes are the 8-byte trailer and the last byte of the deflate data.
        failed("gzip cut short", withLength(ok + "Content-Encoding: gzip\r\n", gzip(Json).chopped(9)),
               Failure::Corrupt);
        failed("second gzip member broken",
               withLength(ok + "Content-Encoding: gzip\r\n", gzip(Json) + "\x1f\x8b\x09\0\0\0\0\0\0\x03xyz"),
               Failure::Corrupt);
        failed("closed before a byte", "", Failure::Closed, true);
        failed("closed in the head", "HTTP/1.1 200 OK\r\nContent-Le", Failure::Closed, true);
        failed("closed in the body", ok + "Content-Length: 10\r\n\r\nabc", Failure::Closed, true);
        failed("closed in a chunk", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nab", Failure::Closed, true);
        // The five bytes cut off are exactly the closing "0" chunk, so both data chunks are
        // complete and only the end is missing.
        failed("closed before the last chunk", ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked("ab", 1).chopped(5),
               Failure::Closed, true);
        // Fails on the header alone: no body byte is sent.
        failed("length over the bound", ok + "Content-Length: 2001\r\n\r\n", Failure::TooLarge, false, 2000);
        failed("endless header line", ok + "X-Filler: " + QByteArray(3000, 'y'), Failure::TooLarge, false, 2000);
        failed("endless headers", ok + QByteArray("X-Filler: yyyy\r\n").repeated(200), Failure::TooLarge, false, 2000);
        failed("body to the close over the bound", ok + "\r\n" + QByteArray(3000, 'x'), Failure::TooLarge, false, 2000);
        failed("chunks over the bound", ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked(QByteArray(3000, 'x'), 100),
               Failure::TooLarge, false, 2000);
        // 100 KiB of zeros compress to far less than the 20 KiB bound, so only counting the
        // decoded bytes can catch this.
        failed("compressed body inflating past the bound",
               withLength(ok + "Content-Encoding: gzip\r\n", gzip(QByteArray(100 * 1024, '\0'))), Failure::TooLarge,
               false, 20 * 1024);
    }
    void reads()
    {
        QFETCH(QByteArray, raw);
        QFETCH(bool, closeAtEnd);
        QFETCH(qint64, maxBytes);
        QFETCH(int, state);
        QFETCH(int, failure);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const Outcome expected{State(state), Failure(failure), status, body};
        // Pieces of 1 split each line end and chunk size between calls; raw.size() + 1 gives the
        // whole answer in one call.
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(4096), raw.size() + 1}) {
            const Outcome outcome = readIn(raw, piece, closeAtEnd, maxBytes);
            QVERIFY2(outcome == expected, qPrintable(QStringLiteral("in pieces of %1: %2; expected %3")
                                                         .arg(piece)
                                                         .arg(outcome.describe(), expected.describe())));
        }
    }

    // What the bound counts: the head and the decoded body together, up to the bound and not a byte more.
    void boundIsExact()
    {
        // 19 bytes of head and 100 of body make 119: a bound of 119 passes and 118 fails. With no
        // length given, the close is what ends the body.
        const QByteArray head = "HTTP/1.1 200 OK\r\n\r\n";
        const QByteArray body(100, 'x');
        const qint64 exact = head.size() + body.size();
        QCOMPARE(readIn(head + body, 10, true, exact).state, State::Done);
        QCOMPARE(readIn(head + body, 10, true, exact - 1).failure, Failure::TooLarge);
    }

    void headersAsTheyCame()
    {
        // Checks that names match in either letter case, that repeated headers keep their order,
        // that a continued line joins with one blank, and that an absent header reads as empty.
        HttpAnswerReader reader(1024);
        reader.read("HTTP/1.1 302 Found\r\nLocation: /next\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n"
                    "X-Long: one\r\n  two\r\nContent-Length: 0\r\n\r\n");
        QCOMPARE(reader.state(), State::Done);
        const HttpAnswer answer = reader.takeAnswer();
        QCOMPARE(answer.statusCode, 302);
        QCOMPARE(answer.header("location"), QByteArray("/next"));
        QCOMPARE(answer.headerValues("Set-Cookie"), (QList<QByteArray>{"a=1", "b=2"}));
        QCOMPARE(answer.header("X-Long"), QByteArray("one two"));
        QCOMPARE(answer.header("X-None"), QByteArray());
    }
};

// No application object is made; the reader gets its bytes directly and needs no event loop here.
QTEST_APPLESS_MAIN(TestHttpAnswer)
#include "tst_httpanswer.moc"
