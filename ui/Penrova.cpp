#include "ui/Penrova.h"

#include "device/device_lock.h"
#include "device/mode_sequence.h"
#include "platform/platform_error.h"
#include "ui/form_font.h"
#include "ui/message_box.h"
#include "ui/sequence_report.h"
#include "ui/window_watch.h"
#include "ui_Penrova.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontDatabase>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QScopedValueRollback>
#include <QTimer>

namespace penrova::ui {

namespace {

// Labels grow to their text, as captions must never be clipped.
void SetLabelText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->resize(label->sizeHint().width(), label->height());
}

// Editing commands, not typed characters: the address box's filter lets them through.
bool IsEditingShortcut(const QKeyEvent& press)
{
    for (const auto command : {QKeySequence::SelectAll, QKeySequence::Copy, QKeySequence::Cut,
                               QKeySequence::Paste, QKeySequence::Undo, QKeySequence::Redo}) {
        if (press.matches(command))
            return true;
    }
    return false;
}

} // namespace

void UseFormFont(QWidget& form)
{
    // Tahoma is rarely installed on Linux; Wine's metric-compatible one often
    // is (and Debian's Wine does not hand it to its programs).
    static const bool registered = [] {
        if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
            AddWineTahoma();
        return true;
    }();
    Q_UNUSED(registered);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(16);
    form.setFont(font);
}

TForm1::TForm1(const QString& settingsPath, const std::string& transportLibrary, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TForm1>())
    , settings_(settingsPath)
    , transportLibrary_(transportLibrary)
    , http_(transport_, device::kCommandClient)
    , closeSignals_([this](int) { CloseUnattended(); })
    , displayLoss_([this] { LastMoment(); })
{
    ui->setupUi(this);
    QIcon icon;
    for (const int size : {48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icon/%1x%1/io.github.penrova.Penrova.png").arg(size),
                     QSize(size, size));
    setWindowIcon(icon);
    UseFormFont(*this);
    ui->ImageLangPL->setCursor(Qt::PointingHandCursor);
    ui->ImageLangEng->setCursor(Qt::PointingHandCursor);
    // Each language's name in itself, whatever the language in use.
    for (auto [flag, name] : {std::pair{ui->ImageLangPL, QStringLiteral("Polski")},
                              std::pair{ui->ImageLangEng, QStringLiteral("English")}}) {
        flag->setAccessibleName(name);
        flag->setToolTip(name);
    }
    for (QWidget* control :
         std::initializer_list<QWidget*>{ui->EditIP, ui->EditLogin, ui->EditPassword, ui->btnLogin,
                                         ui->BtnSetMode, ui->ImageLangPL, ui->ImageLangEng})
        control->installEventFilter(this);
    connect(ui->btnLogin, &QPushButton::clicked, this, &TForm1::btnLoginClick);
    connect(ui->BtnSetMode, &QPushButton::clicked, this, &TForm1::BtnSetModeClick);
    connect(ui->ImageLangPL, &FlagButton::clicked, this, &TForm1::ImageLangPLClick);
    connect(ui->ImageLangEng, &FlagButton::clicked, this, &TForm1::ImageLangEngClick);
    ui->Memo1->setFocus();
    WatchWindow(*this, {[this] { return HoldCloseRequest(); }, [this] { DestroyedFromOutside(); },
                        [this] { return SessionEnding(); }, [this] { LastMoment(); }});

    LoadLanguageSetting();
    // libcurl is bound once the window is on screen (paintEvent): loading it
    // first would keep the window from showing for as long.
}

TForm1::~TForm1() = default;

void TForm1::AppendLog(const QString& text)
{
    ui->Memo1->appendPlainText(text);
}

void TForm1::BindTransport()
{
    if (std::exchange(transportTried_, true))
        return;
    if (!device::BindTransportLibrary(transport_, transportLibrary_))
        AppendLog(TranslateText(QStringLiteral("ERROR: Could not load libcurl.dll!")));
}

// While a handler runs, a close waits for it as a click would: the operator's,
// or the window destroyed from outside. It is carried out once the handler is
// done, its error box answered included, so no device is left half-set.
class TForm1::Handling {
public:
    explicit Handling(TForm1& form)
        : form_(form)
    {
        ++form_.handling_;
    }
    ~Handling()
    {
        if (--form_.handling_ == 0 && std::exchange(form_.closeRequested_, false))
            QTimer::singleShot(0, &form_, &QWidget::close);
    }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    TForm1& form_;
};

bool TForm1::HoldCloseRequest()
{
    if (handling_ == 0)
        return false;
    closeRequested_ = true;
    return true;
}

void TForm1::DestroyedFromOutside()
{
    destroyed_ = true;
    if (handling_ > 0)
        closeRequested_ = true;
    else
        close();
}

// Drops every input event: once a close came from outside, clicks and keys
// that waited for the work under way are no one's.
class TForm1::InputDrop : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
        }
    }
};

// SIGTERM, SIGHUP, SIGINT, a session ending: a close as the operator's is, the
// work under way finishing first, but with nobody there. No box is raised or
// waited for, and nothing new starts. Repeated, it changes nothing.
void TForm1::CloseUnattended()
{
    if (!std::exchange(unattended_, true)) {
        inputDrop_ = std::make_unique<InputDrop>();
        QCoreApplication::instance()->installEventFilter(inputDrop_.get());
    }
    if (handling_ == 0) {
        close();
        return;
    }
    closeRequested_ = true;
    // A box up waits for an answer nobody may give: it goes as if answered.
    if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
        box->reject();
}

// Windows asks before a logoff or shutdown: a mode sequence under way holds
// the session, with this reason shown, until it ends; the window then closes.
QString TForm1::SessionEnding()
{
    if (!sequence_ || !work_.running())
        return {};
    CloseUnattended();
    return CurrentLanguage() == Language::English
               ? QStringLiteral("Penrova is setting a device's lamp mode")
               : QStringLiteral("Penrova ustawia tryb lamp urządzenia");
}

// The process ends when this returns (the display gone, the session ending
// now): the work under way finishes first, and a failed sequence says so on
// standard error, since no box can be.
void TForm1::LastMoment()
{
    unattended_ = true;
    work_.Finish();
    // Its error box may be up already: unanswered, it tells the line too.
    if (sequence_)
        TellStandardError(sequence_->TakeFailure());
}

void TForm1::ReportFailedSequence(SequenceReport& report)
{
    // No box where there is no window left to own it (destroyed from outside)
    // or nobody to answer it; one that goes unanswered tells its line too.
    if (!unattended_ && !destroyed_) {
        ShowErrorBox();
        if (!unattended_)
            return;
    }
    TellStandardError(report.TakeFailure());
}

// The device a sequence goes to: the address of the last login, or the one in
// the box when there was none.
QString TForm1::DeviceName() const
{
    return session_.Host.isEmpty() ? ui->EditIP->text() : session_.Host;
}

void TForm1::ShowErrorBox()
{
    ShowErrorMessage(this, TranslateText(QStringLiteral("Ponów ustawianie trybu pracy!")),
                     TranslateText(QStringLiteral("Wystąpił błąd!")));
}

void TForm1::EditIPKeyPress(QChar& key)
{
    if (!key.isDigit() && key != QLatin1Char('.') && key != QChar(8))
        key = QChar(0);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* press = static_cast<QKeyEvent*>(event);
    const bool enter = (press->key() == Qt::Key_Return || press->key() == Qt::Key_Enter)
                       && (press->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    // Enter in a box of the login presses Login, as a click would: after the
    // work under way, like any input. The address box's filter still drops the
    // character itself.
    if (enter
        && (watched == ui->EditIP || watched == ui->EditLogin || watched == ui->EditPassword)) {
        ui->btnLogin->click();
        return true;
    }
    if (watched == ui->EditIP) {
        if (IsEditingShortcut(*press))
            return false;
        // Only typed characters are filtered: moving focus, arrows, Delete and
        // the like are keys, not characters.
        QChar key;
        switch (press->key()) {
        case Qt::Key_Backspace:
            key = QChar(8);
            break;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Delete:
            return false;
        default:
            if (press->text().isEmpty())
                return false;
            key = press->text().front();
        }
        EditIPKeyPress(key);
        return key.isNull();
    }
    // Enter on a focused button (the flags included) presses it, as Space does.
    if (enter
        && (watched == ui->btnLogin || watched == ui->BtnSetMode || watched == ui->ImageLangPL
            || watched == ui->ImageLangEng)) {
        static_cast<QAbstractButton*>(watched)->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The log pane is anchored on all four sides; everything else stays put.
    ui->Memo1->setGeometry(8, 203, std::max(0, width() - 16), std::max(0, height() - 211));
}

void TForm1::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!transportTried_)
        QTimer::singleShot(0, this, &TForm1::BindTransport);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Held back like any other input while a handler waits (see Handling).
    if (HoldCloseRequest()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::btnLoginClick()
{
    if (unattended_) // closing: nothing new starts
        return;
    const Handling handling(*this);
    BindTransport();
    const QString address = ui->EditIP->text();
    const device::Credentials credentials{ui->EditLogin->text().toLocal8Bit(),
                                          ui->EditPassword->text().toLocal8Bit()};
    const device::LoginOutcome outcome = WaitResponsively(
        work_, [&] { return device::LockedLogin(transport_, address, credentials); });
    if (outcome.attempted)
        session_ = outcome.session;
    for (const QString& line : outcome.log)
        AppendLog(TranslateSessionLine(line));
    if (!outcome.ok())
        AppendLog(TranslateText(QStringLiteral("Logowanie nie powiodło się!")));
}

void TForm1::BtnSetModeClick()
{
    if (unattended_) // closing: nothing new starts
        return;
    const Handling handling(*this);
    const int index = ui->ComboBoxMode->currentIndex();
    const int rounds = device::RoundsForMode(index);
    ui->BtnSetMode->setEnabled(false);
    if (rounds > 0) {
        // Input waits until the sequence ends, so the tick cannot change meanwhile.
        const bool irCut = ui->CheckBoxIrCut->isChecked();
        SequenceReport report(DeviceName(), index + 1, 2 * rounds);
        const QScopedValueRollback running(sequence_, &report);
        const device::ModeOutcome outcome = WaitResponsively(work_, [&] {
            return report.Ended(
                device::LockedModeRounds(rounds, http_, session_, irCut, report.progress()));
        });
        for (const QString& line : outcome.log)
            AppendLog(TranslateSessionLine(line));
        if (outcome.ok())
            AppendLog(TranslateText(QStringLiteral("Ustawiono tryb : "))
                      + ui->ComboBoxMode->currentText());
        else
            ReportFailedSequence(report);
    }
    ui->BtnSetMode->setEnabled(true);
    // Disabling moved the focus on; a second Space must not tick the box next to it.
    ui->BtnSetMode->setFocus();
}

void TForm1::ImageLangPLClick()
{
    SwitchLanguageFromClick(Language::Polish);
}

void TForm1::ImageLangEngClick()
{
    SwitchLanguageFromClick(Language::English);
}

void TForm1::SwitchLanguageFromClick(Language language)
{
    const Handling handling(*this);
    // An error must not escape an event handler: show it, keep the window.
    try {
        SetLanguage(language);
    } catch (const platform::PlatformError& error) {
        ShowApplicationError(this, error.message());
    }
}

QString TForm1::LoadLanguageSetting()
{
    const QString value = settings_.ReadString(QStringLiteral("Settings"),
                                               QStringLiteral("Language"), QStringLiteral("EN"));
    if (value == QLatin1String("EN"))
        SetLanguageEnglish();
    else
        SetLanguagePolish();
    return value;
}

void TForm1::SaveLanguageSetting()
{
    settings_.WriteString(QStringLiteral("Settings"), QStringLiteral("Language"),
                          CurrentLanguage() == Language::English ? QStringLiteral("EN")
                                                                 : QStringLiteral("PL"));
}

void TForm1::SetLanguagePolish()
{
    SetLanguage(Language::Polish);
}

void TForm1::SetLanguageEnglish()
{
    SetLanguage(Language::English);
}

void TForm1::SetLanguage(Language language)
{
    SetCurrentLanguage(language);
    UseQtTranslation(language, QtTranslationFolders());
    SaveLanguageSetting();
    ApplyLanguageTexts();
}

void TForm1::ApplyLanguageTexts()
{
    ui->Memo1->clear();
    AppendLog(TranslateText(QStringLiteral("Start programu.")));
    ui->btnLogin->setText(TranslateText(QStringLiteral("Loguj")));
    ui->BtnSetMode->setText(TranslateText(QStringLiteral("Ustaw")));
    SetLabelText(ui->LabelIP, TranslateText(QStringLiteral("Adres IP:")));
    SetLabelText(ui->LabelLogin, TranslateText(QStringLiteral("Login:")));
    SetLabelText(ui->LabelPassword, TranslateText(QStringLiteral("Hasło:")));
    SetLabelText(ui->LabelMode, TranslateText(QStringLiteral("Wybór trybu:")));
    ui->ComboBoxMode->clear();
    for (int mode = 0; mode < device::kModeCount; ++mode)
        ui->ComboBoxMode->addItem(
            TranslateText(QString::fromUtf8(TranslationTable[kFirstModeRow + mode].polish)));
    ui->ComboBoxMode->setCurrentIndex(-1); // a filled list selects its first item by itself
    ui->CheckBoxIrCut->setText(TranslateText(QStringLiteral("Przysłona IR")));
    ui->Memo1->setAccessibleName(CurrentLanguage() == Language::English
                                     ? QStringLiteral("Log")
                                     : QStringLiteral("Dziennik"));
}

std::unique_ptr<TForm1> CreateMainWindow(const QString& settingsPath,
                                         const std::string& transportLibrary)
{
    try {
        return std::make_unique<TForm1>(settingsPath, transportLibrary);
    } catch (const platform::PlatformError& error) {
        ShowApplicationError(nullptr, error.message());
    } catch (const std::exception& error) {
        ShowApplicationError(nullptr, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ShowApplicationError(nullptr, QString());
    }
    return nullptr;
}

} // namespace penrova::ui
