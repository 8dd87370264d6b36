// The window as penrova starts it, in a process of its own, for tests that
// drive it from outside through a real X server: clicks and keys from xdotool,
// a close from the window manager, the window destroyed by another client.
//
//   window_driver [--address A] [--user U] [--password P] [--mode N] [--fonts]
//                 [--run] PATH
//
// PATH is config.ini. The options fill the boxes and choose a mode (1 to 5)
// once the window exists, as an operator would paste and pick them, so that no
// test has to type into the address box. With --run it presses Login once the
// window is on screen, and Set mode once the login succeeded, for systems
// where no tool clicks for the test. It prints, one a line:
//   font NAME FAMILY PIXELS       with --fonts, before the window line: the
//                                 font the form (TForm1) and each label and
//                                 edit box got, as the font system found it
//   window ID                     the window is on screen, its ID (X11's; a
//                                 window handle on Windows)
//   pressed NAME                  with --run: it pressed btnLogin or BtnSetMode
//   box ID X Y TEXT               a message box is up; its OK button's centre
//                                 at X, Y in the box; it is not answered
//   log TEXT                      each line of the log, once the loop ended
//   exit                          the message loop ended

#include "ui/Penrova.h"
#include "ui/startup.h"

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <utility>

using namespace penrova;

namespace {

void Print(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ui::PrepareApplication(app);
    QStringList args = QApplication::arguments().mid(1);
    QString address, user, password, path;
    int mode = 0;
    bool fonts = false;
    bool run = false;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == QLatin1String("--address") && !args.isEmpty())
            address = args.takeFirst();
        else if (arg == QLatin1String("--user") && !args.isEmpty())
            user = args.takeFirst();
        else if (arg == QLatin1String("--password") && !args.isEmpty())
            password = args.takeFirst();
        else if (arg == QLatin1String("--mode") && !args.isEmpty())
            mode = args.takeFirst().toInt();
        else if (arg == QLatin1String("--fonts"))
            fonts = true;
        else if (arg == QLatin1String("--run"))
            run = true;
        else
            path = arg;
    }
    if (path.isEmpty()) {
        std::fprintf(stderr, "usage: window_driver [--address A] [--user U] [--password P] "
                             "[--mode N] [--fonts] [--run] PATH\n");
        return 2;
    }

    // Reports each message box once, when it is on screen.
    QPointer<QMessageBox> reported;
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == reported || !box->isVisible() || !box->windowHandle()
            || !box->windowHandle()->isExposed())
            return;
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        if (!ok)
            return;
        reported = box;
        const QPoint centre = ok->mapTo(box, ok->rect().center());
        Print(QStringLiteral("box %1 %2 %3 %4")
                  .arg(box->winId())
                  .arg(centre.x())
                  .arg(centre.y())
                  .arg(box->text()));
    });
    boxes.start(20);

    const auto window = ui::CreateMainWindow(path);
    if (!window) {
        Print(QStringLiteral("exit"));
        return 0;
    }
    if (!address.isEmpty())
        window->findChild<QLineEdit*>(QStringLiteral("EditIP"))->setText(address);
    if (!user.isEmpty())
        window->findChild<QLineEdit*>(QStringLiteral("EditLogin"))->setText(user);
    if (!password.isEmpty())
        window->findChild<QLineEdit*>(QStringLiteral("EditPassword"))->setText(password);
    if (mode > 0)
        window->findChild<QComboBox*>(QStringLiteral("ComboBoxMode"))->setCurrentIndex(mode - 1);
    window->show();
    QTimer pressing;
    QTimer shown;
    QObject::connect(&shown, &QTimer::timeout, [&] {
        if (window->windowHandle() && window->windowHandle()->isExposed()) {
            shown.stop();
            if (fonts) {
                QList<QWidget*> widgets{window.get()};
                for (QWidget* child : window->findChildren<QWidget*>()) {
                    if (qobject_cast<QLabel*>(child) || qobject_cast<QLineEdit*>(child))
                        widgets << child;
                }
                for (QWidget* widget : widgets) {
                    const QFontInfo font(widget->font());
                    Print(QStringLiteral("font %1 %2 %3")
                              .arg(widget->objectName(), font.family())
                              .arg(font.pixelSize()));
                }
            }
            Print(QStringLiteral("window %1").arg(window->winId()));
            if (run)
                pressing.start(20);
        }
    });
    shown.start(20);
    // With --run: Login first, then Set mode once the log shows the session.
    bool loginPressed = false;
    const auto press = [&](const char* name) {
        Print(QStringLiteral("pressed ") + QLatin1String(name));
        // From the event loop, as a click arrives, not from inside this timer.
        QTimer::singleShot(0, window.get(), [&window, name] {
            window->findChild<QPushButton*>(QLatin1String(name))->click();
        });
    };
    QObject::connect(&pressing, &QTimer::timeout, [&] {
        if (!std::exchange(loginPressed, true)) {
            press("btnLogin");
            return;
        }
        const QString log
            = window->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->toPlainText();
        if (log.contains(QLatin1String("LOGIN OK"))) {
            pressing.stop();
            press("BtnSetMode");
        }
    });
    app.exec();
    const QString log = window->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->toPlainText();
    for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        Print(QStringLiteral("log ") + line);
    Print(QStringLiteral("exit"));
    return 0;
}
