// The messaging session's handling of an incoming text frame, as the component delivers it: "ping"
// answered, any other text handed to the receive handlers. It never crashes; what reaches the handlers
// as JSON is wire JSON that reads again.
#include "Json.h"
#include "Lib/WebSocket.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "fuzz_dispatch";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    application();
    static const TLmSocket::Ptr session = TLmSocket::create(1, 2, 3, QStringLiteral("fuzz"), 4);
    static int handled = 0;
    static const bool registered = [] {
        const auto check = [](QObject *, const QString &, TtypeMessage, const QString &message) {
            ++handled;
            if (const std::optional<JsonValue> parsed = parseJson(message); parsed && toWireJson(*parsed) != message)
                std::abort();
        };
        session->addReceiveMessage(QStringLiteral("one"), check);
        session->addReceiveMessage(QStringLiteral("two"), check);
        return true;
    }();
    Q_UNUSED(registered)

    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    const int before = handled;
    try {
        session->WebSocket()->OnDataIn(session->WebSocket(), 0, text, bytes, true);
    } catch (const std::exception &) {
        return 0; // a frame that is JSON but not an object raises, as the program expects
    }
    if (text != QLatin1String("ping") && handled != before + 2)
        std::abort();
    return 0;
}
