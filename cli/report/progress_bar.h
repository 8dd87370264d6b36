#pragma once

// A one-line bar on standard error, redrawn in place, only where a terminal
// shows it; cleared before report lines go out, so the two never mix.

#include <QByteArray>

namespace penrova::cli {

class ProgressBar {
public:
    // counted names what the second count is: "failed" devices, "found" ones.
    ProgressBar(bool enabled, qsizetype total, const char* counted = "failed")
        : enabled_(enabled)
        , total_(total)
        , counted_(counted)
    {
    }

    void Draw(qsizetype finished, qsizetype counted, int running, qint64 elapsedMs);
    void Clear();
    bool enabled() const { return enabled_; }

private:
    bool enabled_;
    bool shown_ = false;
    qsizetype total_;
    const char* counted_;
};

} // namespace penrova::cli
