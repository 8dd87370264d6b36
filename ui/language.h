#pragma once

// The interface is written in Polish; English comes from a fixed table.

#include "device/modes.h"

#include <QString>
#include <QStringList>

#include <array>
#include <utility>

namespace penrova::ui {

enum class Language { Polish, English };

struct Translation {
    const char* polish;
    const char* english;
};

inline constexpr std::array<Translation, 22> TranslationTable{{
    {"Start programu.", "Program started."},
    {"Adres IP:", "IP address:"},
    {"Login:", "Login:"},
    {"Hasło:", "Password:"},
    {"Logowanie nie powiodło się!", "Login failed!"},
    {"Wybór trybu:", "Mode selection:"},
    {"Loguj", "Login"},
    {"Ustaw", "Set mode"},
    {"Błąd: brak Session-Id!", "Error: Session-Id not set!"},
    {"Wystąpił błąd!", "An error occurred!"},
    {"Ponów ustawianie trybu pracy!", "Retry setting mode!"},
    {"Ustawiono tryb : ", "Mode set: "},
    {"Błąd curl", "curl error"},
    {"Nie otrzymano Session-Id", "No Session-Id received"},
    {"LOGIN OK, Id sesji = ", "LOGIN OK, Session-Id = "},
    {"1 - oba LED wyłączone", device::kModeNames[0]},
    {"2 - pracuje LED W stały ON", device::kModeNames[1]},
    {"3 - pracuje LED I stały ON", device::kModeNames[2]},
    {"4 - pracuje LED W Foto Czujnik", device::kModeNames[3]},
    {"5 - pracuje LED I Foto Czujnik", device::kModeNames[4]},
    {"Przysłona IR", "IR Cut"},
    {"Urządzenie jest ustawiane przez inny program", "Another program is setting this device"},
}};

// Rows of the mode list items, in list order.
inline constexpr std::size_t kFirstModeRow = 15;

// Rows of the session lines, which device/ writes in their English form:
// "Error: Session-Id not set!", "curl error", "No Session-Id received", and
// the success line, which goes on with the masked identifier.
inline constexpr std::array<std::size_t, 3> kSessionLineRows{8, 12, 13};
inline constexpr std::size_t kLoginOkRow = 14;
// The line of a device another program holds, which may go on with " (pid N)".
inline constexpr std::size_t kBusyRow = 21;

// Process-wide: Polish until the stored setting is read at window creation.
Language CurrentLanguage();
void SetCurrentLanguage(Language language);

// The current-language form of a Polish interface text; anything else passes
// unchanged.
QString TranslateText(const QString& text);

// A line of device/'s log as the window shows it: a session line through its
// row of the table, so in the current language; any other line unchanged.
QString TranslateSessionLine(const QString& line);

// Qt's own texts (an edit box's context menu, a message box's buttons):
// qtbase_pl.qm while Polish is in use, from the first folder that has it;
// Qt's built-in English otherwise, and when no folder has the file.
void UseQtTranslation(Language language, const QStringList& folders);
// Beside the program first (the Windows copy carries the file), then Qt's own.
QStringList QtTranslationFolders();

} // namespace penrova::ui
