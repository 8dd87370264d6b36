#pragma once

#include <QString>

class QApplication;

namespace penrova::ui {

inline constexpr const char* kApplicationId = "io.github.penrova.Penrova";

// Where config.ini lives: beside the executable when the user can write that
// folder (a build tree, a portable copy), in the user's configuration folder
// ($XDG_CONFIG_HOME/Penrova, %APPDATA%\Penrova) otherwise, and always there for
// the installed copy in installedBinDir, so running it as root (or under Wine,
// where every folder is writable) never writes beside it.
QString SettingsPath(const QString& executableDir, const QString& installedBinDir);

// The application's title and visual style.
void PrepareApplication(QApplication& app);

// Title, style, the main window and the message loop. Always returns 0.
int RunPenrova(QApplication& app);

} // namespace penrova::ui
