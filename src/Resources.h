#pragma once

// Registers the pictures compiled into the core library. The library is static, so its resource
// tables are only linked in when someone asks for them: the program entry and the tests call this once.
void initBrevoraResources();
