#include "cli/input/device_list.h"

#include "cli/input/address.h"
#include "cli/report/text.h"

#include <QUtf8StringView>

namespace penrova::cli {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

QString DeviceList::sourceOf(const DeviceEntry& entry) const
{
    if (entry.file < 0)
        return QStringLiteral("argument %1").arg(entry.place);
    return QStringLiteral("%1:%2").arg(files_[entry.file]).arg(entry.place);
}

bool DeviceList::addArgument(const QByteArray& text, int number, QString& error)
{
    const DeviceEntry entry{text, {}, -1, number};
    if (const QString problem = AddressProblem(text); !problem.isEmpty()) {
        error
            = QStringLiteral("%1: \"%2\": %3").arg(sourceOf(entry), PrintableBytes(text), problem);
        return false;
    }
    return add(entry, error);
}

bool DeviceList::addFile(const QString& name, QByteArrayView contents, QString& error)
{
    const int file = int(files_.size());
    files_.append(name);
    int number = 0;
    while (!contents.isEmpty()) {
        const qsizetype end = contents.indexOf('\n');
        const QByteArrayView bytes = end < 0 ? contents : contents.first(end);
        contents = end < 0 ? QByteArrayView() : contents.sliced(end + 1);
        if (!line(file, ++number, bytes, error))
            return false;
    }
    return true;
}

bool DeviceList::line(int file, int number, QByteArrayView bytes, QString& error)
{
    const DeviceEntry place{{}, {}, file, number};
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    if (!QUtf8StringView(bytes).isValidUtf8()) {
        error = sourceOf(place) + QStringLiteral(": not UTF-8 text");
        return false;
    }
    // A comment starts a line or follows white space, so an address with a
    // '#' in it is still seen, and refused, whole.
    for (qsizetype j = 0; j < bytes.size(); ++j) {
        if (bytes[j] == '#' && (j == 0 || IsBlank(bytes[j - 1]))) {
            bytes.truncate(j);
            break;
        }
    }
    QByteArrayView fields[3];
    int count = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        if (IsBlank(bytes[i])) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < bytes.size() && !IsBlank(bytes[end]))
            ++end;
        if (count < 3)
            fields[count] = bytes.sliced(i, end - i);
        ++count;
        i = end;
    }
    if (count == 0)
        return true;
    if (count > 2) {
        error = QStringLiteral("%1: %2 fields; a line is ADDRESS [USER]")
                    .arg(sourceOf(place))
                    .arg(count);
        return false;
    }
    if (const QString problem = AddressProblem(fields[0]); !problem.isEmpty()) {
        error = QStringLiteral("%1: \"%2\": %3")
                    .arg(sourceOf(place), PrintableBytes(fields[0]), problem);
        return false;
    }
    if (count == 2) {
        if (const QString problem = UserProblem(fields[1]); !problem.isEmpty()) {
            error = QStringLiteral("%1: \"%2\": %3")
                        .arg(sourceOf(place), PrintableBytes(fields[1]), problem);
            return false;
        }
    }
    return add({fields[0].toByteArray(), fields[1].toByteArray(), file, number}, error);
}

bool DeviceList::add(DeviceEntry entry, QString& error)
{
    const QByteArray key = CanonicalAddress(entry.address);
    if (const auto first = placeOf_.constFind(key); first != placeOf_.cend()) {
        const DeviceEntry& earlier = devices_[size_t(*first)];
        error = QStringLiteral("%1: %2 is listed twice (also at %3); one device run twice at "
                               "once would garble its commands%4")
                    .arg(sourceOf(entry), QString::fromLatin1(entry.address), sourceOf(earlier),
                         earlier.address == entry.address
                             ? QString()
                             : QStringLiteral(" (there as %1)")
                                   .arg(QString::fromLatin1(earlier.address)));
        return false;
    }
    placeOf_.insert(key, qsizetype(devices_.size()));
    devices_.push_back(std::move(entry));
    return true;
}

} // namespace penrova::cli
