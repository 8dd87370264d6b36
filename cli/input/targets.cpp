#include "cli/input/targets.h"

#include "cli/input/address.h"
#include "cli/report/text.h"

#include <QHostAddress>

#include <algorithm>

namespace penrova::cli {

namespace {

bool IsDigits(QByteArrayView text)
{
    return !text.isEmpty()
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A number from low to high, no sign, no leading zero.
std::optional<int> Number(QByteArrayView text, int low, int high)
{
    if (!IsDigits(text) || text.size() > 5 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    const int value = text.toInt();
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// 2^power in decimal, however large.
QString PowerOfTwo(int power)
{
    QList<int> digits{1}; // least significant first
    for (int i = 0; i < power; ++i) {
        int carry = 0;
        for (int& digit : digits) {
            const int doubled = digit * 2 + carry;
            digit = doubled % 10;
            carry = doubled / 10;
        }
        if (carry)
            digits.append(carry);
    }
    QString text;
    for (auto it = digits.crbegin(); it != digits.crend(); ++it)
        text += QChar(u'0' + *it);
    return text;
}

QString Quoted(QByteArrayView text)
{
    return PrintableBytes(text);
}

// A numeric address as an operator writes one: four numbers, or IPv6 bare
// or in brackets. Nothing for anything else.
std::optional<NumericAddress> ParseNumeric(QByteArrayView text)
{
    QByteArrayView inner = text;
    if (inner.startsWith('[') && inner.endsWith(']'))
        inner = inner.sliced(1, inner.size() - 2);
    NumericAddress address;
    if (inner.contains(':')) {
        const QByteArray bracketed = '[' + inner.toByteArray() + ']';
        if (!AddressProblem(bracketed).isEmpty())
            return std::nullopt;
        const Q_IPV6ADDR v6 = QHostAddress(QString::fromLatin1(inner)).toIPv6Address();
        address.v6 = true;
        std::copy(std::begin(v6.c), std::end(v6.c), address.bytes.begin());
        return address;
    }
    if (inner.size() != text.size() || !AddressProblem(inner).isEmpty())
        return std::nullopt;
    if (!std::all_of(inner.begin(), inner.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
        return std::nullopt;
    const quint32 value = QHostAddress(QString::fromLatin1(inner)).toIPv4Address();
    for (int i = 0; i < 4; ++i)
        address.bytes[std::size_t(i)] = quint8(value >> (24 - 8 * i));
    return address;
}

// The address `step` past address, within its last `bits` bits.
NumericAddress Plus(NumericAddress address, quint64 step)
{
    for (int i = address.v6 ? 15 : 3; i >= 0 && step; --i) {
        const quint64 sum = address.bytes[std::size_t(i)] + (step & 0xff);
        address.bytes[std::size_t(i)] = quint8(sum);
        step = (step >> 8) + (sum >> 8);
    }
    return address;
}

// The range's first address: the bits past the prefix cleared.
NumericAddress Network(NumericAddress address, int prefix)
{
    const int width = address.v6 ? 128 : 32;
    for (int bit = prefix; bit < width; ++bit)
        address.bytes[std::size_t(bit / 8)] &= quint8(~(0x80 >> (bit % 8)));
    return address;
}

// count addresses, or (beyond 2^62) its digits alone.
QString TooMany(const QString& what, const QString& count, std::optional<quint64> addresses,
                qsizetype ports)
{
    const QString start = QStringLiteral("%1 %2 addresses; at %3 port%4 that is ")
                              .arg(what, count)
                              .arg(ports)
                              .arg(ports == 1 ? "" : "s");
    if (addresses && ports > 1)
        return start
               + QStringLiteral("%1 probes, more than the %2 one run makes")
                     .arg(*addresses * quint64(ports))
                     .arg(kMaxProbes);
    return start + QStringLiteral("more than the %1 probes one run makes").arg(kMaxProbes);
}

void Compact(TargetSet& set)
{
    std::sort(set.addresses.begin(), set.addresses.end());
    set.addresses.erase(std::unique(set.addresses.begin(), set.addresses.end()),
                        set.addresses.end());
}

bool Check(const TargetSet& set, qsizetype ports, QString& error)
{
    const qsizetype probes = set.hosts() * ports;
    if (probes <= kMaxProbes)
        return true;
    error = QStringLiteral("the targets make %1 probes (%2 addresses at %3 port%4); one run "
                           "makes at most %5")
                .arg(probes)
                .arg(set.hosts())
                .arg(ports)
                .arg(ports == 1 ? "" : "s")
                .arg(kMaxProbes);
    return false;
}

// Adds count addresses from first on.
bool AddRun(NumericAddress first, quint64 count, qsizetype ports, TargetSet& set, QString& error)
{
    set.addresses.reserve(set.addresses.size() + std::size_t(count));
    for (quint64 i = 0; i < count; ++i)
        set.addresses.push_back(Plus(first, i));
    if (qsizetype(set.addresses.size()) > kMaxProbes)
        Compact(set);
    return Check(set, ports, error);
}

// Decodes the UTF-8 character at bytes[i]; its length, or 0 when the bytes
// there are not one.
int Utf8At(QByteArrayView bytes, qsizetype i, char32_t& c)
{
    const uchar lead = uchar(bytes[i]);
    int length = 0;
    char32_t low = 0;
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2, c = lead & 0x1f, low = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, c = lead & 0x0f, low = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, c = lead & 0x07, low = 0x10000;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const uchar next = uchar(bytes[i + k]);
        if ((next & 0xc0) != 0x80)
            return 0;
        c = (c << 6) | (next & 0x3f);
    }
    if (c < low || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return 0;
    return length;
}

} // namespace

QByteArray NumericAddress::text() const
{
    if (!v6)
        return QByteArray::number(bytes[0]) + '.' + QByteArray::number(bytes[1]) + '.'
               + QByteArray::number(bytes[2]) + '.' + QByteArray::number(bytes[3]);
    Q_IPV6ADDR v6address;
    std::copy(bytes.begin(), bytes.end(), std::begin(v6address.c));
    return QHostAddress(v6address).toString().toLatin1();
}

bool ParsePorts(QByteArrayView text, QList<int>& ports, QString& error)
{
    ports.clear();
    QList<bool> seen(65536, false);
    for (const QByteArrayView item : QByteArray(text.toByteArray()).split(',')) {
        const qsizetype dash = item.indexOf('-');
        const auto first = Number(dash < 0 ? item : item.first(dash), 1, 65535);
        const auto last = dash < 0 ? first : Number(item.sliced(dash + 1), 1, 65535);
        if (!first || !last || *last < *first) {
            error = QStringLiteral("--ports is ports 1 to 65535 and ranges of them, with commas "
                                   "between (80,8080,8000-8010), not \"%1\"")
                        .arg(Quoted(text));
            return false;
        }
        for (int port = *first; port <= *last; ++port) {
            if (!seen[port])
                ports.append(port);
            seen[port] = true;
        }
    }
    return true;
}

bool AddTarget(QByteArrayView text, qsizetype ports, TargetSet& set, QString& error)
{
    const auto notATarget = [&](const QString& why) {
        error = QStringLiteral("target \"%1\": %2").arg(Quoted(text), why);
        return false;
    };
    set.given.append(text.toByteArray());
    // A.B.C.D/N, X::/N
    if (const qsizetype slash = text.indexOf('/'); slash >= 0) {
        const std::optional<NumericAddress> base = ParseNumeric(text.first(slash));
        if (!base)
            return notATarget(QStringLiteral("a range is an IPv4 or IPv6 address, '/' and the "
                                             "prefix length (127.0.0.0/24, fd00::/112)"));
        const int width = base->v6 ? 128 : 32;
        const auto prefix = Number(text.sliced(slash + 1), 0, width);
        if (!prefix)
            return notATarget(QStringLiteral("the prefix length is 0 to %1").arg(width));
        const int free = width - *prefix;
        // Past 2^17, no count of ports fits: said before any address is made.
        if (free > 17 || (quint64(1) << free) * quint64(ports) > quint64(kMaxProbes)) {
            const bool ends = !base->v6 && *prefix <= 30;
            std::optional<quint64> addresses;
            if (free <= 48)
                addresses = (quint64(1) << free) - (ends ? 2 : 0);
            const QString count = addresses ? QString::number(*addresses) : PowerOfTwo(free);
            error = TooMany(QStringLiteral("target \"%1\" holds").arg(Quoted(text)), count,
                            addresses, ports);
            return false;
        }
        const quint64 size = quint64(1) << free;
        const NumericAddress first = Network(*base, *prefix);
        // An IPv4 network of four or more: its first and last are not hosts.
        if (!base->v6 && *prefix <= 30)
            return AddRun(Plus(first, 1), size - 2, ports, set, error);
        return AddRun(first, size, ports, set, error);
    }
    // A.B.C.D-E, taken as written
    if (const qsizetype dash = text.lastIndexOf('-'); dash > 0) {
        if (const auto first = ParseNumeric(text.first(dash)); first && !first->v6) {
            const auto last = Number(text.sliced(dash + 1), 0, 255);
            if (!last || *last < first->bytes[3])
                return notATarget(QStringLiteral("in A.B.C.D-E, E is the last address's last "
                                                 "number, %1 to 255")
                                      .arg(first->bytes[3]));
            return AddRun(*first, quint64(*last - first->bytes[3] + 1), ports, set, error);
        }
    }
    if (const auto address = ParseNumeric(text))
        return AddRun(*address, 1, ports, set, error);
    if (const QString problem = AddressProblem(text); !problem.isEmpty())
        return notATarget(problem);
    if (text.contains(':'))
        return notATarget(QStringLiteral("give the ports with --ports, not in the target"));
    const QByteArray name = text.toByteArray().toLower();
    if (!set.names.contains(name))
        set.names.append(name);
    return Check(set, ports, error);
}

bool SealTargets(TargetSet& set, QString& error)
{
    Compact(set);
    return Check(set, set.ports.size(), error);
}

ProbeOrder::ProbeOrder(quint64 count, std::uint64_t seed)
    : count_(count)
{
    if (count_ == 0)
        return;
    const auto isPrime = [](quint64 n) {
        for (quint64 d = 2; d * d <= n; ++d) {
            if (n % d == 0)
                return false;
        }
        return n >= 2;
    };
    prime_ = count_ + 1;
    while (!isPrime(prime_))
        ++prime_;
    QList<quint64> factors; // of prime - 1, each once
    quint64 rest = prime_ - 1;
    for (quint64 d = 2; d * d <= rest; ++d) {
        if (rest % d)
            continue;
        factors.append(d);
        while (rest % d == 0)
            rest /= d;
    }
    if (rest > 1)
        factors.append(rest);
    const auto power = [&](quint64 base, quint64 exponent) {
        quint64 result = 1;
        for (base %= prime_; exponent; exponent >>= 1, base = base * base % prime_) {
            if (exponent & 1)
                result = result * base % prime_;
        }
        return result;
    };
    std::mt19937_64 random(seed);
    if (prime_ > 2) {
        // A generator of the group: every one of its p - 1 members comes once per cycle.
        for (;;) {
            generator_ = 2 + random() % (prime_ - 2);
            if (std::all_of(factors.begin(), factors.end(),
                            [&](quint64 q) { return power(generator_, (prime_ - 1) / q) != 1; }))
                break;
        }
    }
    first_ = at_ = 1 + random() % (prime_ - 1);
}

std::optional<quint64> ProbeOrder::Next()
{
    while (count_ > 0) {
        if (started_ && at_ == first_)
            return std::nullopt;
        started_ = true;
        const quint64 value = at_;
        at_ = at_ * generator_ % prime_;
        if (value - 1 < count_)
            return value - 1;
    }
    return std::nullopt;
}

QByteArray DeviceAddress(const QByteArray& host, bool v6, int port)
{
    QByteArray address = v6 ? '[' + host + ']' : host;
    if (port != 80)
        address += ':' + QByteArray::number(port);
    return address;
}

QByteArray CommentQuoted(QByteArrayView bytes, qsizetype limit)
{
    QByteArray out = "\"";
    qsizetype characters = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        if (characters++ == limit) {
            out += "...";
            break;
        }
        char32_t c = 0;
        const int length = Utf8At(bytes, i, c);
        if (length == 0) {
            out += QStringLiteral("\\x%1")
                       .arg(uint(uchar(bytes[i])), 2, 16, QLatin1Char('0'))
                       .toLatin1();
            ++i;
            continue;
        }
        if (c == U'"' || c == U'\\')
            out += '\\' + QByteArray(1, char(c));
        else if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0')).toLatin1();
        else if (c >= 0x80 && !QChar::isPrint(c))
            out += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0')).toLatin1();
        else
            out += bytes.sliced(i, length);
        i += length;
    }
    return out + '"';
}

} // namespace penrova::cli
