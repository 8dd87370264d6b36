#include "cli/input/reach.h"

#include "cli/input/address.h"
#include "cli/report/text.h"
#include "device/device_lock.h"
#include "platform/name_lookup.h"

#include <QHash>

namespace penrova::cli {

bool SettleReach(const DeviceList& devices, std::vector<device::FleetReach>& reach, QString& error)
{
    const std::vector<DeviceEntry>& entries = devices.devices();
    QList<QByteArray> hosts;
    hosts.reserve(qsizetype(entries.size()));
    for (const DeviceEntry& entry : entries)
        hosts.append(HostOf(entry.address));
    const auto found = platform::LookUpNames(hosts, kNameLookupBound);

    reach.assign(entries.size(), {});
    QHash<QByteArray, std::size_t> reachedBy; // endpoint -> the entry that reaches it
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QByteArray canonical = CanonicalAddress(entries[i].address);
        const QByteArray port = canonical.sliced(canonical.lastIndexOf(':') + 1);
        device::FleetReach& device = reach[i];
        const QByteArray& host = hosts[qsizetype(i)];
        if (!platform::IsNumericAddress(host)) {
            device.name = host;
            device.port = port.toInt();
            if (!found[i]) {
                device.unresolved = true;
                continue;
            }
            device.addresses = *found[i];
        }
        for (const QByteArray& address : found[i].value_or(QList<QByteArray>{})) {
            const QByteArray endpoint = device::EndpointName(address, port);
            device.endpoints.append(endpoint);
            const auto other = reachedBy.constFind(endpoint);
            if (other == reachedBy.cend()) {
                reachedBy.insert(endpoint, i);
                continue;
            }
            const DeviceEntry& first = entries[other.value()];
            error = QStringLiteral("%1 (%2) and %3 (%4) are one device: both reach %5; give it "
                                   "once")
                        .arg(PrintableBytes(first.address), devices.sourceOf(first),
                             PrintableBytes(entries[i].address), devices.sourceOf(entries[i]),
                             QString::fromLatin1(endpoint));
            return false;
        }
    }
    return true;
}

} // namespace penrova::cli
