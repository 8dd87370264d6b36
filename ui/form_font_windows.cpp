#include "ui/form_font.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>

#include <windows.h>

#include <cstring>

namespace penrova::ui {

namespace {

// Under Wine: the DOS name its drives give a Unix path. Windows itself has no
// such function (nor Wine's fonts), and gets an empty name.
QString WineDosName(const char* unixPath)
{
    using DosFileName = WCHAR*(CDECL*)(const char*);
    const auto convert = reinterpret_cast<DosFileName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    WCHAR* name = convert ? convert(unixPath) : nullptr;
    if (!name)
        return {};
    const QString dosName = QString::fromWCharArray(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return dosName;
}

// Renames the tables of a TrueType font's embedded bitmaps (EBLC, EBDT), so
// that no rasteriser finds them and every glyph is drawn from its outline.
void HideEmbeddedBitmaps(QByteArray& font)
{
    // The table directory: after a 12-byte header that counts the tables
    // (bytes 4 and 5), 16 bytes a table, its tag first.
    const int tables = font.size() >= 12 ? (uchar(font[4]) << 8) | uchar(font[5]) : 0;
    for (int i = 0; i < tables && 12 + 16 * (i + 1) <= font.size(); ++i) {
        char* tag = font.data() + 12 + 16 * i;
        if (std::memcmp(tag, "EBLC", 4) == 0 || std::memcmp(tag, "EBDT", 4) == 0)
            tag[0] = 'e';
    }
}

} // namespace

void AddWineTahoma()
{
    // Not the Unix path itself: under Wine that names a folder on the current
    // drive, which is C: when the Start-menu shortcut starts the window.
    QFile file(WineDosName("/usr/share/wine/fonts/tahoma.ttf"));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    QByteArray font = file.readAll();
    // Wine's Tahoma carries 1-bit glyphs for sizes up to 16 pixels. Wine's GDI
    // draws them a pixel left of the box GetGlyphOutline reports (the
    // outline's), and Qt cuts each glyph to that box: its leftmost column goes
    // ("L" reads "_", a "0" loses its left side). Their outlines, as Linux
    // draws them, fill that box.
    HideEmbeddedBitmaps(font);
    if (QFontDatabase::addApplicationFontFromData(font) < 0)
        return;
    // What Tahoma lacks, such as the password dots' U+25CF, Linux's fontconfig
    // takes from DejaVu Sans; Qt's fallbacks under Wine would take a smaller one.
    QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"));
}

} // namespace penrova::ui
