#pragma once

// Whether the tests run under Wine rather than on Windows itself: a few Windows services behave
// differently there, and the tests that meet one say so where they skip.
bool runningUnderWine();
