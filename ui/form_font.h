#pragma once

// The form's font is Tahoma. Where the system has none, Wine's
// metric-compatible one (Debian: fonts-wine) often is on the disk.

namespace penrova::ui {

// Makes Wine's Tahoma known to Qt, when this system has one to find.
void AddWineTahoma();

} // namespace penrova::ui
