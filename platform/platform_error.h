#pragma once

#include <QString>

#include <stdexcept>

namespace penrova::platform {

// An error raised by a platform service and not handled where it happens;
// it reaches the operator through the application's error display.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString& message)
        : std::runtime_error(message.toStdString())
        , message_(message)
    {
    }
    const QString& message() const { return message_; }

private:
    QString message_;
};

} // namespace penrova::platform
