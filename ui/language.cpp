#include "ui/language.h"

namespace penrova::ui {

namespace {
Language currentLanguage = Language::Polish;
}

Language CurrentLanguage()
{
    return currentLanguage;
}

void SetCurrentLanguage(Language language)
{
    currentLanguage = language;
}

QString TranslateText(const QString& text)
{
    if (currentLanguage == Language::Polish)
        return text;
    for (const Translation& row : TranslationTable) {
        if (text == QString::fromUtf8(row.polish))
            return QString::fromUtf8(row.english);
    }
    return text;
}

} // namespace penrova::ui
