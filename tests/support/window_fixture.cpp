#include "tests/support/window_fixture.h"

#include "tests/support/basics.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace penrova::test {

BoxCloser::BoxCloser(std::function<void()> onShown)
    : onShown_(std::move(onShown))
{
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen_.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                      box->width(), box->font()});
        if (onShown_)
            onShown_();
        box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
    });
    timer_.start();
}

void WindowTest::writeSettings(const QByteArray& content)
{
    QFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray WindowTest::readSettings() const
{
    return ReadBytes(settingsPath());
}

ui::TForm1& WindowTest::open(const std::string& library)
{
    window_.reset(); // one window at a time, as in the program
    window_ = ui::CreateMainWindow(settingsPath(), library);
    if (!window_)
        throw std::runtime_error("the window was not created");
    window_->show();
    // libcurl is bound once the window has painted; the log is complete from then on.
    if (!QTest::qWaitFor([this] { return window_->transportTried(); }, 5000))
        throw std::runtime_error("the window never painted");
    return *window_;
}

QStringList WindowTest::log()
{
    const QString text = child<QPlainTextEdit>("Memo1")->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void WindowTest::clickFlag(const char* name)
{
    QTest::mouseClick(child<QWidget>(name), Qt::LeftButton);
}

void WindowTest::login(const QString& address, const QString& user, const QString& password)
{
    // Pasted rather than typed: the box's key filter would drop the colon.
    child<QLineEdit>("EditIP")->setText(address);
    child<QLineEdit>("EditLogin")->setText(user);
    child<QLineEdit>("EditPassword")->setText(password);
    QTest::mouseClick(child<QPushButton>("btnLogin"), Qt::LeftButton);
}

void WindowTest::chooseMode(int index)
{
    child<QComboBox>("ComboBoxMode")->setCurrentIndex(index);
}

void WindowTest::pressSetMode()
{
    QTest::mouseClick(child<QPushButton>("BtnSetMode"), Qt::LeftButton);
}

} // namespace penrova::test
