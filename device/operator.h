#pragma once

#include <QString>

namespace penrova::device {

// What device code needs from the person at the window. The window
// implements it; tests can implement it without one.
class Operator {
public:
    virtual ~Operator() = default;
    virtual void AppendLog(const QString& text) = 0;
    virtual bool IrCutTicked() const = 0;
    // The modal "retry setting mode" box; returns once it is closed.
    virtual void ShowErrorBox() = 0;
};

} // namespace penrova::device
