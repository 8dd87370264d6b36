// Start-up probe, built three times: with PENROVA_WINDOW it starts exactly as
// the real entry does (ui/startup.cpp RunPenrova, with the settings file in a
// temporary directory); with PENROVA_FORM, Penrova's form, font, style and
// pictures and nothing else, the floor for a window like ours; with neither,
// one empty QWidget, the least any Qt Widgets program can show. It prints the time from spawn to
// the end of the window's first paint and the resident memory at that moment, then quits.
#include "bench/bench_clock.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>

#ifdef PENROVA_WINDOW
#include "ui/Penrova.h"
#include "ui/startup.h"

#include <QTemporaryDir>
#endif
#ifdef PENROVA_FORM
#include "ui/Penrova.h"
#include "ui/startup.h"
#include "ui_Penrova.h"
#endif

namespace {

long VmRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Waits for the window's first Paint event; the zero timer fires once the
// whole frame (children included) is painted and flushed.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget& window) { window.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, [] { Report(); });
        }
        return false;
    }

private:
    static void Report()
    {
        const std::int64_t now = penrova::bench::NowNs();
        const char* spawned = std::getenv(penrova::bench::kSpawnTimeVariable);
        const long long elapsed = spawned ? now - std::atoll(spawned) : -1;
        std::printf("first_paint_ns=%lld vm_rss_kb=%ld\n", elapsed, VmRssKb());
        std::fflush(stdout);
        QApplication::quit();
    }

    bool seen_ = false;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
#ifdef PENROVA_WINDOW
    penrova::ui::PrepareApplication(app);
    QTemporaryDir settingsDir;
    // "--transport NAME" loads another library in libcurl's place, e.g. none at all.
    const QStringList arguments = QApplication::arguments();
    const qsizetype option = arguments.indexOf(QStringLiteral("--transport"));
    const std::string transport = option > 0 && option + 1 < arguments.size()
                                      ? arguments.at(option + 1).toStdString()
                                      : penrova::platform::kCurlLibraryName;
    std::unique_ptr<QWidget> window = penrova::ui::CreateMainWindow(
        settingsDir.filePath(QStringLiteral("config.ini")), transport);
    if (!window)
        return 1;
#elif defined(PENROVA_FORM)
    penrova::ui::PrepareApplication(app);
    auto window = std::make_unique<QWidget>();
    Ui::TForm1 form;
    form.setupUi(window.get());
    penrova::ui::UseFormFont(*window);
#else
    auto window = std::make_unique<QWidget>();
#endif
    FirstPaint probe(*window);
    QTimer::singleShot(10000, [] {
        std::fprintf(stderr, "no first paint within 10 s\n");
        QApplication::exit(1);
    });
    window->show();
    return app.exec();
}
