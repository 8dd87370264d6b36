#pragma once

class QApplication;

namespace penrova::ui {

// The application's title and visual style.
void PrepareApplication(QApplication& app);

// Title, style, the main window and the message loop. Always returns 0.
int RunPenrova(QApplication& app);

} // namespace penrova::ui
