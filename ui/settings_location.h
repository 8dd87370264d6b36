#pragma once

// What the system says about where settings may live; SettingsPath decides.

#include <QString>

namespace penrova::ui {

// The folder the installed copy runs from, as installing it recorded; empty
// when this system has no record of one.
QString InstalledProgramFolder();

// True when the current user may create files in folder.
bool FolderIsWritable(const QString& folder);

// The user's own folder for this program's settings (not yet created).
QString UserSettingsFolder();

} // namespace penrova::ui
