#pragma once

class QIcon;

// Registers the pictures compiled into the core library. The library is static, so its resource
// tables are only linked in when someone asks for them: the program entry and the tests call this once.
void initBrevoraResources();

// The program's icon, for the windows that show one (the configuration window, the boxes). Popups
// carry none: nothing shows it, and it would cost every popup a large property on X11.
QIcon applicationIcon();

// Loads Qt's own texts (the network layer's errors, the text fields' context menus) in Brazilian
// Portuguese, whatever the system's language: the program speaks nothing else. Looks beside the
// executable first (a Windows folder carries the file in translations/), then in Qt's own folder.
// False when no translation was found.
bool loadQtTranslation();
