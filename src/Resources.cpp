#include "Resources.h"

#include <QtGlobal>

static void initOnce()
{
    Q_INIT_RESOURCE(brevora);
    Q_INIT_RESOURCE(config);
}

void initBrevoraResources()
{
    static const bool done = (initOnce(), true);
    Q_UNUSED(done);
}
