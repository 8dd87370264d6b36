#pragma once

#include "device/session.h"
#include "platform/close_signals.h"
#include "platform/curl_library.h"
#include "platform/http_client.h"
#include "platform/ini_file.h"
#include "ui/display_loss.h"
#include "ui/language.h"
#include "ui/responsive_wait.h"

#include <QWidget>

#include <memory>
#include <string>

namespace Ui {
class TForm1;
}

namespace penrova::ui {

class SequenceReport;

// The one window: the controls, the log, and the state that outlives a click
// (the session and the transport). It shows outcomes; device/ does the work.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Throws platform::PlatformError when the settings file cannot be written.
    explicit TForm1(const QString& settingsPath,
                    const std::string& transportLibrary = platform::kCurlLibraryName,
                    QWidget* parent = nullptr);
    ~TForm1() override;

    void AppendLog(const QString& text);

    const device::Session& session() const { return session_; }
    // libcurl is bound once the window has first painted (or at the first
    // login, if that comes sooner); true once that was tried.
    bool transportTried() const { return transportTried_; }

    // The address box's filter: anything but a digit, '.' or backspace
    // becomes the null character, which the box ignores.
    static void EditIPKeyPress(QChar& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void btnLoginClick();
    void BtnSetModeClick();
    void ImageLangPLClick();
    void ImageLangEngClick();

    void BindTransport();
    void ShowErrorBox();
    void ReportFailedSequence(SequenceReport& report);
    QString DeviceName() const;
    class Handling;
    bool HoldCloseRequest();
    void DestroyedFromOutside();
    class InputDrop;
    void CloseUnattended();
    QString SessionEnding();
    void LastMoment();

    QString LoadLanguageSetting();
    void SaveLanguageSetting();
    void SetLanguagePolish();
    void SetLanguageEnglish();
    void SetLanguage(Language language);
    void ApplyLanguageTexts();
    void SwitchLanguageFromClick(Language language);

    std::unique_ptr<Ui::TForm1> ui;
    platform::IniFile settings_;
    std::string transportLibrary_;
    platform::TransportBinding transport_;
    bool transportTried_ = false;
    device::Session session_;
    platform::HttpClient http_;
    int handling_ = 0;            // a handler runs: it waits for a device or a box
    bool closeRequested_ = false; // the close waits for that handler, as a click would
    bool destroyed_ = false;      // another program destroyed the window
    // A close came from outside with nobody to answer a box: a signal, the
    // session ending, the display gone. Input waiting is dropped from then on.
    bool unattended_ = false;
    std::unique_ptr<InputDrop> inputDrop_;
    BackgroundWork work_;                // the exchange a handler waits for
    SequenceReport* sequence_ = nullptr; // the mode sequence under way, or its box
    platform::CloseSignals closeSignals_;
    DisplayLossWatch displayLoss_;
};

// The form's font: Tahoma, 16 pixels high.
void UseFormFont(QWidget& form);

// Creates the window, or shows the start-up error and returns nothing.
std::unique_ptr<TForm1> CreateMainWindow(const QString& settingsPath,
                                         const std::string& transportLibrary
                                         = platform::kCurlLibraryName);

} // namespace penrova::ui
