#include "ui/startup.h"

#include "ui/Penrova.h"
#include "ui/settings_location.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QStyleFactory>

namespace penrova::ui {

namespace {

// A dark look in place of the original "TabletDark" style.
void ApplyDarkStyle(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    const QColor face(0x2d, 0x30, 0x36);
    const QColor base(0x1e, 0x20, 0x24);
    const QColor text(0xe8, 0xe8, 0xe8);
    const QColor accent(0x3d, 0x8e, 0xd6);
    palette.setColor(QPalette::Window, face);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, face);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3e, 0x46));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    const QColor disabled(0x80, 0x80, 0x80);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    app.setPalette(palette);
}

} // namespace

QString SettingsPath(const QString& executableDir, const QString& installedBinDir)
{
    const QString fileName = QStringLiteral("config.ini");
    // An empty QDir is the working directory: no record means no installed copy.
    const bool installed
        = !installedBinDir.isEmpty() && QDir(executableDir) == QDir(installedBinDir);
    if (!installed && FolderIsWritable(executableDir))
        return QDir(executableDir).filePath(fileName);
    const QString folder = UserSettingsFolder();
    // Should this fail, writing the file fails too and says where.
    QDir().mkpath(folder);
    return QDir(folder).filePath(fileName);
}

void PrepareApplication(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("Penrova"));
    // Launchers, task bars and Wayland match the window to its desktop entry by this.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
    ApplyDarkStyle(app);
}

int RunPenrova(QApplication& app)
{
    PrepareApplication(app);
    const auto window = CreateMainWindow(
        SettingsPath(QApplication::applicationDirPath(), InstalledProgramFolder()));
    if (!window)
        return 0;
    window->show();
    app.exec();
    return 0;
}

} // namespace penrova::ui
