#pragma once

#include "device/operator.h"
#include "device/session.h"
#include "platform/curl_library.h"
#include "platform/http_client.h"
#include "platform/ini_file.h"
#include "ui/language.h"

#include <QWidget>

#include <memory>
#include <string>

namespace Ui {
class TForm1;
}

namespace penrova::ui {

// The one window: the controls, the log, and the state that outlives a click
// (the session and the transport). It shows outcomes; device/ does the work.
class TForm1 : public QWidget, public device::Operator {
    Q_OBJECT

public:
    // Throws platform::PlatformError when the settings file cannot be written.
    explicit TForm1(const QString& settingsPath,
                    const std::string& transportLibrary = platform::kCurlLibraryName,
                    QWidget* parent = nullptr);
    ~TForm1() override;

    void AppendLog(const QString& text) override;
    bool IrCutTicked() const override;
    void ShowErrorBox() override;

    const device::Session& session() const { return session_; }

    // The address box's filter: anything but a digit, '.' or backspace
    // becomes the null character, which the box ignores.
    static void EditIPKeyPress(QChar& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void btnLoginClick();
    void BtnSetModeClick();
    void ImageLangPLClick();
    void ImageLangEngClick();

    QString LoadLanguageSetting();
    void SaveLanguageSetting();
    void SetLanguagePolish();
    void SetLanguageEnglish();
    void SetLanguage(Language language);
    void ApplyLanguageTexts();
    void SwitchLanguageFromClick(Language language);

    std::unique_ptr<Ui::TForm1> ui;
    platform::IniFile settings_;
    platform::TransportBinding transport_;
    device::Session session_;
    platform::HttpClient http_;
};

// Creates the window, or shows the start-up error and returns nothing.
std::unique_ptr<TForm1> CreateMainWindow(const QString& settingsPath,
                                         const std::string& transportLibrary
                                         = platform::kCurlLibraryName);

} // namespace penrova::ui
