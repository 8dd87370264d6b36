#include "platform/run_lock.h"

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

} // namespace penrova::platform
