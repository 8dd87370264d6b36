#pragma once

// A one-line bar on standard error, redrawn in place, only where a terminal
// shows it; cleared before report lines go out, so the two never mix.

#include <QByteArray>

namespace penrova::cli {

class ProgressBar {
public:
    ProgressBar(bool enabled, qsizetype total)
        : enabled_(enabled)
        , total_(total)
    {
    }

    void Draw(qsizetype finished, qsizetype failed, int running, qint64 elapsedMs);
    void Clear();
    bool enabled() const { return enabled_; }

private:
    bool enabled_;
    bool shown_ = false;
    qsizetype total_;
};

} // namespace penrova::cli
