#pragma once

// The interface is written in Polish; English comes from a fixed table.

#include <QString>

#include <array>
#include <utility>

namespace penrova::ui {

enum class Language { Polish, English };

struct Translation {
    const char* polish;
    const char* english;
};

inline constexpr std::array<Translation, 21> TranslationTable{{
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
    {"1 - oba LED wyłączone", "1 - both LEDs off"},
    {"2 - pracuje LED W stały ON", "2 - LED W operating, steady ON"},
    {"3 - pracuje LED I stały ON", "3 - LED I operating, steady ON"},
    {"4 - pracuje LED W Foto Czujnik", "4 - LED W operating, photo sensor mode"},
    {"5 - pracuje LED I Foto Czujnik", "5 - LED I operating, photo sensor mode"},
    {"Przysłona IR", "IR Cut"},
}};

// Rows of the mode list items, in list order.
inline constexpr std::size_t kFirstModeRow = 15;

// Process-wide: Polish until the stored setting is read at window creation.
Language CurrentLanguage();
void SetCurrentLanguage(Language language);

// The current-language form of a Polish interface text; anything else passes
// unchanged.
QString TranslateText(const QString& text);

} // namespace penrova::ui
