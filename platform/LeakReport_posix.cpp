#include "LeakReport.h"

#include "LeakSuppressions.h"

void enableLeakReportAtExit()
{
    // Nothing to switch on here: debug and sanitizer builds carry LeakSanitizer, which reports at exit
    // by itself.
}

// What the system libraries under Qt keep for the life of the process is no leak of ours; the report
// at exit lists only what the program itself left behind.
extern "C" const char *__lsan_default_suppressions()
{
    return BREVORA_LSAN_SUPPRESSIONS; // platform/LeakReport.supp, which the tests read as well
}
