#pragma once

#include "device/operator.h"

#include <QStringList>

namespace penrova::test {

// device/ without a window: a log that remembers and error boxes that are counted.
struct RecordingOperator : device::Operator {
    QStringList lines;
    int boxes = 0;
    void AppendLog(const QString& text) override { lines << text; }
    bool IrCutTicked() const override { return false; }
    void ShowErrorBox() override { ++boxes; }
};

} // namespace penrova::test
