#pragma once

#include <QStringList>

// `brevora-standin add-document --login L --entidade N --titulo T [--port P]`: asks a running
// stand-in on 127.0.0.1 to add an unread document and prints its answer.
class AddDocumentCommand
{
public:
    // arguments start with the command name itself; returns the process exit code
    // (0 added, 1 refused by the stand-in, 2 bad arguments or no stand-in answering).
    static int run(const QStringList &arguments);
};
