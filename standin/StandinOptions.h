#pragma once

#include "StandinPorts.h"
#include "StandinTls.h"

#include <QString>

#include <optional>

// What a stand-in instance is started with. The defaults are those of the command line.
struct StandinOptions
{
    StandinPorts ports = StandinPorts::defaults();
    // Interval between "ping" texts on every messaging connection.
    int pingIntervalMs = 30000;
    // Status the machine-check service answers; 200 makes the program pick development addresses.
    int machineCheckStatus = 200;
    // Version sent as "version"; empty keeps that of the data file, else "2.0.0.0".
    QString publishedVersion;
    // Download address sent as "urlUpdate"; empty keeps that of the data file, else the stand-in
    // download page of the environment's web application.
    QString publishedUrl;
    // Optional JSON file replacing the built-in logins and documents.
    QString dataFile;
    // False leaves the messaging servers off, to see the program do without them.
    bool messaging = true;
    // When set, every messaging connection, login and close and every summary request is written
    // to this file as it happens (for the fleet benchmark).
    QString eventsFile;
    // When set, every service speaks TLS with it: https, and wss for messaging.
    std::optional<StandinTls> tls;
};
