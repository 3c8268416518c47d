#pragma once

// JSON written inline in a test, without raw string literals (which trip up moc in files with
// Q_OBJECT). Whitespace between tokens collapses to one space: JSON_TEXT({"a": 1}) is "{\"a\": 1}".
#define JSON_TEXT(...) #__VA_ARGS__
