#pragma once

class QApplication;

namespace penrova::ui {

// Title, style, the main window and the message loop. Always returns 0.
int RunPenrova(QApplication& app);

} // namespace penrova::ui
