#pragma once

#include <QIcon>
#include <QString>

#include <array>

// The pictures of the tray icon: index 0 is the program's clipboard, 1 to 9 a paler clipboard with a
// green badge holding that digit, 10 the same with "9+". Each picture is drawn at whatever size and
// device pixel ratio the tray asks for, so the digit stays sharp on every scale factor. Each has an
// offline twin for while no document can arrive: the clipboard in grey with a red mark at its top left.
class TrayImageList
{
public:
    static constexpr int Count = 11;

    TrayImageList();

    // The picture at `index` (0 to Count - 1), or its offline twin; a null icon outside that range.
    QIcon icon(int index, bool offline = false) const;

    // What the picture says, for the tooltip and screen readers: "Brevora", "1 documento novo",
    // "3 documentos novos", "mais de 9 documentos novos"; empty outside the range.
    QString description(int index) const;

private:
    std::array<QIcon, Count> m_icons;
    std::array<QIcon, Count> m_offlineIcons;
};
