#include "platform/run_lock.h"

#include <utility>

namespace penrova::platform {

QString RunLock::FileName(const QString& name)
{
    // Letters, digits, '.', '-' and '_' alone: safe in a file name everywhere.
    QString file;
    file.reserve(name.size());
    for (const QChar c : name) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
                           || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
        file += plain ? c : QChar(u'_');
    }
    return file;
}

RunLock::RunLock(RunLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone))
    , path_(std::move(other.path_))
    , holder_(other.holder_)
    , error_(other.error_)
{
}

RunLock& RunLock::operator=(RunLock&& other) noexcept
{
    if (this != &other) {
        Release();
        handle_ = std::exchange(other.handle_, kNone);
        path_ = std::move(other.path_);
        holder_ = other.holder_;
        error_ = other.error_;
    }
    return *this;
}

} // namespace penrova::platform
