#pragma once

#include "ui/Penrova.h"

#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace penrova::test {

// What a message box showed when a BoxCloser answered it.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    int width = 0;
    QFont font;
};

// Answers every modal message box that opens while it lives by pressing its
// OK button, after noting what it showed and calling onShown.
class BoxCloser {
public:
    explicit BoxCloser(std::function<void()> onShown = {});
    const QList<SeenBox>& seen() const { return seen_; }

private:
    QTimer timer_;
    QList<SeenBox> seen_;
    std::function<void()> onShown_;
};

// A window whose config.ini lives in a fresh temporary folder.
class WindowTest : public ::testing::Test {
protected:
    QString settingsPath() const { return dir_.filePath("config.ini"); }
    void writeSettings(const QByteArray& content);
    QByteArray readSettings() const;

    // Creates the window (and fails the test when it could not be created).
    ui::TForm1& open(const std::string& library = platform::kCurlLibraryName);
    ui::TForm1& window() { return *window_; }

    template <typename T> T* child(const char* name)
    {
        T* found = window_->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QStringList log();
    void clickFlag(const char* name);
    void login(const QString& address, const QString& user, const QString& password);
    void chooseMode(int index);
    void pressSetMode();

    QTemporaryDir dir_;
    std::unique_ptr<ui::TForm1> window_;
};

} // namespace penrova::test
