#include "ui/form_font.h"

#include <QFontDatabase>

namespace penrova::ui {

void AddWineTahoma()
{
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
}

} // namespace penrova::ui
