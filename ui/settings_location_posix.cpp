#include "ui/settings_location.h"

#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

namespace penrova::ui {

QString InstalledProgramFolder()
{
    // Packages install into the configured bindir.
    return QStringLiteral(PENROVA_INSTALLED_BINDIR);
}

bool FolderIsWritable(const QString& folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

QString UserSettingsFolder()
{
    // $XDG_CONFIG_HOME/Penrova
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

} // namespace penrova::ui
