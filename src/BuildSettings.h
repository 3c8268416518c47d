#pragma once

#include <QString>

// What is fixed when the program is built: the CMake cache variables of the same names
// (BREVORA_GATEWAY_URL and so on). They are defined in one translation unit that CMake generates and
// that each executable links, so that a build with other settings links its own copy and shares
// every other object.
namespace BuildSettings {

QString gatewayUrl();
QString gatewayUrlDev();
QString documentsUrl();
QString documentsUrlDev();
QString messagingUrl();
QString messagingUrlDev();
QString webAppUrl();
QString webAppUrlDev();
QString machineCheckUrl();
QString markerFile();
// The machine-wide settings file, as configured: %ProgramData% in it stands for that folder.
QString machineConfig();
QString socketAuthToken(); // the "auth" of every messaging envelope

} // namespace BuildSettings
