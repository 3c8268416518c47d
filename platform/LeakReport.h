#pragma once

// Asks the run time to list the memory still allocated when the program ends (debug builds on
// Windows; sanitizer builds report through LeakSanitizer by themselves).
void enableLeakReportAtExit();
