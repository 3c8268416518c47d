#include "LeakReport.h"

#include <crtdbg.h>

void enableLeakReportAtExit()
{
    // Microsoft's debug run time lists the blocks still allocated at exit. mingw-w64's run time has no
    // debug heap (its crtdbg.h calls do nothing); there the sanitizer build on Linux finds leaks.
#ifdef _DEBUG
    _CrtSetDbgFlag(_CrtSetDbgFlag(_CRTDBG_REPORT_FLAG) | _CRTDBG_ALLOC_MEM_DF | _CRTDBG_LEAK_CHECK_DF);
    _CrtSetReportMode(_CRT_WARN, _CRTDBG_MODE_DEBUG | _CRTDBG_MODE_WNDW);
#endif
}
