#include "LeakReport.h"

void enableLeakReportAtExit()
{
    // Nothing to switch on here: a sanitizer build's LeakSanitizer reports at exit by itself.
}
