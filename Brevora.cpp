#include "FileVersionRecord.h"
#include "VersionRecord.h"

#include <QApplication>

// The version record the tray menu shows (on Windows the .rc file carries it instead).
BREVORA_DEFINE_FILE_VERSION_RECORD(BREVORA_VERSION_MAJOR, BREVORA_VERSION_MINOR, BREVORA_VERSION_PATCH,
                                   BREVORA_VERSION_TWEAK, BREVORA_VERSION_MAJOR, BREVORA_VERSION_MINOR,
                                   BREVORA_VERSION_PATCH, BREVORA_VERSION_TWEAK);

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return 0;
}
