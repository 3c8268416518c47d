// The JSON reader on any text: it never crashes, and what it accepts writes back as wire JSON that
// reads again to the same wire JSON.
#include "Json.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<JsonValue> parsed = parseJson(text);
    if (!parsed)
        return 0;
    const QString written = toWireJson(*parsed);
    const std::optional<JsonValue> again = parseJson(written);
    if (!again || toWireJson(*again) != written)
        std::abort();
    // The reads the program makes of an answer never crash either, whatever they raise.
    if (parsed->isObject()) {
        (void)parsed->tryString(u"total");
        (void)parsed->tryInt32(u"total");
        (void)parsed->findPath(u"data.ufs");
    }
    return 0;
}
