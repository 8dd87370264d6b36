#include "sun/sun_times.h"

#include <libnova/precession.h>
#include <libnova/solar.h>
#include <libnova/transform.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace penrova::sun {

namespace {

using std::chrono::seconds;

constexpr qint64 kMsPerDay = 86'400'000;
constexpr double kUnixEpochJd = 2440587.5;
// Samples this far apart see every rise and set: between two of them the
// altitude changes sign at most once, except where the sun only grazes the
// horizon, which the extremes between samples catch.
constexpr qint64 kStepMs = 10 * 60 * 1000;
// Bisection stops here; the result is rounded to the second.
constexpr qint64 kPrecisionMs = 250;
// How far back a switch is looked for first, and at most; the furthest an
// offset moves one.
constexpr qint64 kLookBackMs = 2 * kMsPerDay;
constexpr qint64 kMaxLookBackMs = std::chrono::milliseconds(kMaxSunLookBack).count();
constexpr qint64 kMaxOffsetMs = std::chrono::milliseconds(kMaxSunOffset).count();
constexpr qint64 kNever = std::numeric_limits<qint64>::max();
constexpr qint64 kAlways = std::numeric_limits<qint64>::min();

double JulianDay(qint64 ms)
{
    return kUnixEpochJd + double(ms) / double(kMsPerDay);
}

// libnova's *_from_sys functions are never called: they read the system
// clock, and under Wine they crash. Every time here comes in as a value.
ln_equ_posn SunOfDate(qint64 ms)
{
    const double jd = JulianDay(ms);
    // ln_get_solar_equ_coords gives J2000 coordinates, while the horizontal
    // transform takes the sidereal time of the date: precessed first, the
    // sun stands within seconds of an independent ephemeris (unprecessed,
    // as ln_get_solar_rst leaves it, sunset comes up to two minutes early).
    ln_equ_posn mean{};
    ln_get_solar_equ_coords(jd, &mean);
    ln_equ_posn ofDate{};
    ln_get_equ_prec(&mean, jd, &ofDate);
    return ofDate;
}

double Altitude(const SunSite& site, ln_equ_posn sun, qint64 ms)
{
    ln_lnlat_posn observer{site.longitude, site.latitude};
    ln_hrz_posn position{};
    ln_get_hrz_from_equ(&sun, &observer, JulianDay(ms), &position);
    return position.alt;
}

struct Sample {
    qint64 ms;
    double height; // above site.elevation
};

// The sun's place costs libnova's whole planetary theory; the search asks
// for it a few hundred times a day, so it is taken on the hour and
// interpolated between: in an hour the sun moves 0.04 degrees along a path
// that bends by less than 0.00001 of a degree, hundredths of a second of
// sunrise at most.
class Search {
public:
    explicit Search(const SunSite& site)
        : site_(site)
    {
    }

    Sample at(qint64 ms) const { return {ms, Altitude(site_, SunAt(ms), ms) - site_.elevation}; }

    // The sign change between a and b, which differ in sign.
    qint64 Crossing(Sample a, qint64 b) const
    {
        while (b - a.ms > kPrecisionMs) {
            const Sample middle = at(a.ms + (b - a.ms) / 2);
            if ((middle.height < 0) == (a.height < 0))
                a = middle;
            else
                b = middle.ms;
        }
        return a.ms + (b - a.ms) / 2;
    }

    // The highest (or lowest) point between a and c, by golden section.
    Sample Extreme(qint64 a, qint64 c, bool highest) const
    {
        constexpr double kRatio = 0.6180339887498949;
        const auto better = [&](const Sample& x, const Sample& y) {
            return highest ? x.height > y.height : x.height < y.height;
        };
        Sample x = at(c - qint64(kRatio * double(c - a)));
        Sample y = at(a + qint64(kRatio * double(c - a)));
        while (c - a > 2 * kPrecisionMs) {
            if (better(x, y)) {
                c = y.ms;
                y = x;
                x = at(c - qint64(kRatio * double(c - a)));
            } else {
                a = x.ms;
                x = y;
                y = at(a + qint64(kRatio * double(c - a)));
            }
        }
        return better(x, y) ? x : y;
    }

private:
    static constexpr qint64 kNodeMs = 3'600'000;

    ln_equ_posn Node(qint64 hour) const
    {
        auto [at, made] = nodes_.try_emplace(hour);
        if (made)
            at->second = SunOfDate(hour * kNodeMs);
        return at->second;
    }

    ln_equ_posn SunAt(qint64 ms) const
    {
        const qint64 hour = ms >= 0 ? ms / kNodeMs : -((-ms + kNodeMs - 1) / kNodeMs);
        const double part = double(ms - hour * kNodeMs) / double(kNodeMs);
        const ln_equ_posn a = Node(hour);
        const ln_equ_posn b = Node(hour + 1);
        double ra = b.ra - a.ra; // across 0h the difference takes the short way
        if (ra > 180)
            ra -= 360;
        else if (ra < -180)
            ra += 360;
        return {a.ra + part * ra, a.dec + part * (b.dec - a.dec)};
    }

    const SunSite& site_;
    mutable std::unordered_map<qint64, ln_equ_posn> nodes_;
};

qint64 Ms(const QDateTime& time)
{
    return time.toMSecsSinceEpoch();
}

QDateTime Utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

// To the nearest second, on either side of 1970.
qint64 WholeSecond(qint64 ms)
{
    return (ms >= 0 ? (ms + 500) / 1000 : -((-ms + 499) / 1000)) * 1000;
}

struct Crossing {
    qint64 ms;
    bool rising;
};

std::vector<Crossing> Crossings(const SunSite& site, qint64 from, qint64 to)
{
    std::vector<Crossing> found;
    if (to <= from)
        return found;
    const Search search(site);
    // A step beyond each end, so an extreme near an end has both neighbours.
    // The samples sit on a fixed grid, so every window finds a crossing at
    // the same second: sun-times and follow-sun never differ by one.
    const qint64 first = from - kStepMs;
    std::vector<Sample> samples;
    for (qint64 ms = first - ((first % kStepMs) + kStepMs) % kStepMs;; ms += kStepMs) {
        samples.push_back(search.at(ms));
        if (ms > to)
            break;
    }
    const auto keep = [&](qint64 ms, bool rising) {
        ms = WholeSecond(ms);
        if (ms >= from && ms < to)
            found.push_back({ms, rising});
    };
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        const Sample& a = samples[i];
        const Sample& b = samples[i + 1];
        if ((a.height < 0) != (b.height < 0)) {
            keep(search.Crossing(a, b.ms), a.height < 0);
            continue;
        }
        // Three samples on one side with the middle one nearest the horizon's
        // other side: the sun may cross and come back between them.
        if (i == 0)
            continue;
        const Sample& before = samples[i - 1];
        if ((before.height < 0) != (a.height < 0))
            continue;
        const bool below = a.height < 0;
        const bool turns = below ? a.height > before.height && a.height >= b.height
                                 : a.height < before.height && a.height <= b.height;
        if (!turns)
            continue;
        const Sample extreme = search.Extreme(before.ms, b.ms, below);
        if ((extreme.height < 0) == below)
            continue;
        keep(search.Crossing(before, extreme.ms), below);
        keep(search.Crossing(extreme, b.ms), !below);
    }
    std::sort(found.begin(), found.end(),
              [](const Crossing& x, const Crossing& y) { return x.ms < y.ms; });
    return found;
}

// When a local day begins, in UTC milliseconds. A day the zone skips whole
// (Samoa's 2011-12-30) has no start: it begins, and ends, with the next one.
qint64 DayStart(QDate date, const QTimeZone& zone)
{
    for (int ahead = 0; ahead < 3; ++ahead) {
        const QDateTime start = date.addDays(ahead).startOfDay(zone);
        if (start.isValid())
            return Ms(start);
    }
    return Ms(date.startOfDay(QTimeZone::utc()));
}

// The local day of date, as UTC milliseconds [start, end); empty for a day
// the zone skips.
std::pair<qint64, qint64> LocalDay(QDate date, const QTimeZone& zone)
{
    return {DayStart(date, zone), DayStart(date.addDays(1), zone)};
}

qint64 Shifted(qint64 ms, seconds offset)
{
    if (ms == kNever || ms == kAlways)
        return ms;
    return ms + std::chrono::milliseconds(offset).count();
}

struct Found {
    Light light = Light::Night;
    qint64 since = kAlways; // kAlways: no switch in the window
};

// Day or night at now, from the crossings in [from, now + an offset], and
// the switch that began it.
Found PeriodIn(const SunSite& site, qint64 from, qint64 now, const SunOffsets& offsets)
{
    const std::vector<Crossing> crossings = Crossings(site, from, now + kMaxOffsetMs + 1);

    // Daylight as [rise, set) spans, each moved by the offsets; one that the
    // offsets leave empty is dropped, and ones they make overlap are joined.
    struct Span {
        qint64 start;
        qint64 end;
    };
    std::vector<Span> days;
    const auto close = [&](qint64 rise, qint64 set) {
        const Span span{Shifted(rise, offsets.dawn), Shifted(set, offsets.dusk)};
        if (span.end <= span.start)
            return;
        if (!days.empty() && span.start <= days.back().end)
            days.back().end = std::max(days.back().end, span.end);
        else
            days.push_back(span);
    };
    std::optional<qint64> rise;
    if (Search(site).at(from).height >= 0)
        rise = kAlways;
    for (const Crossing& crossing : crossings) {
        if (crossing.rising) {
            if (!rise)
                rise = crossing.ms;
        } else if (rise) {
            close(*rise, crossing.ms);
            rise.reset();
        }
    }
    if (rise)
        close(*rise, kNever);

    Found found;
    for (const Span& span : days) {
        if (span.start > now)
            break;
        if (now < span.end) {
            found.light = Light::Day;
            found.since = span.start;
            break;
        }
        found.since = span.end;
    }
    return found;
}

} // namespace

double SunAltitude(const SunSite& site, const QDateTime& at)
{
    return Altitude(site, SunOfDate(Ms(at)), Ms(at));
}

std::vector<SunCrossing> SunCrossings(const SunSite& site, const QDateTime& from,
                                      const QDateTime& to)
{
    std::vector<SunCrossing> crossings;
    for (const Crossing& crossing : Crossings(site, Ms(from), Ms(to)))
        crossings.push_back({Utc(crossing.ms), crossing.rising});
    return crossings;
}

SunDay SunTimes(const SunSite& site, QDate date, const QTimeZone& zone, const SunOffsets& offsets)
{
    SunDay day;
    day.date = date;
    const auto [start, end] = LocalDay(date, zone);
    // Past the day's end as far as the offsets can reach, for the crossing
    // after its last: whether its day or night is swallowed.
    const qint64 reach = std::abs(std::chrono::milliseconds(offsets.dawn - offsets.dusk).count());
    const std::vector<Crossing> crossings = Crossings(site, start, end + reach + 1000);
    bool any = false;
    for (std::size_t i = 0; i < crossings.size() && crossings[i].ms < end; ++i) {
        const Crossing& crossing = crossings[i];
        any = true;
        if (crossing.rising && !day.sunrise)
            day.sunrise = Utc(crossing.ms);
        if (!crossing.rising)
            day.sunset = Utc(crossing.ms);
        if (i + 1 == crossings.size())
            continue;
        // As SunPeriodAt joins and drops spans: a switch at or past the next is none.
        const qint64 next = crossings[i + 1].ms;
        if (crossing.rising && Shifted(next, offsets.dusk) <= Shifted(crossing.ms, offsets.dawn))
            day.noDay = true;
        if (!crossing.rising && Shifted(next, offsets.dawn) <= Shifted(crossing.ms, offsets.dusk))
            day.noNight = true;
    }
    if (day.sunrise)
        day.dayFrom = day.sunrise->addSecs(offsets.dawn.count());
    if (day.sunset)
        day.nightFrom = day.sunset->addSecs(offsets.dusk.count());
    if (!any && end > start)
        day.polar
            = Search(site).at(start + (end - start) / 2).height >= 0 ? Polar::Day : Polar::Night;
    return day;
}

SunPeriod SunPeriodAt(const SunSite& site, const QDateTime& at, const SunOffsets& offsets)
{
    const qint64 now = Ms(at);
    SunPeriod period;
    // Most switches are hours back; a polar night's, months. Each look-back
    // is four times the last, so the search costs at most a third more
    // than the one that finds it.
    for (qint64 back = kLookBackMs;; back = std::min(4 * back, kMaxLookBackMs)) {
        const Found found = PeriodIn(site, now - back - kMaxOffsetMs, now, offsets);
        period.light = found.light;
        // Switches from crossings before the window come at most an offset
        // into it: one after that is the period's start.
        if (found.since != kAlways && found.since >= now - back) {
            period.since = Utc(found.since);
            return period;
        }
        if (back == kMaxLookBackMs)
            break;
    }
    period.since = Utc(now - kMaxLookBackMs);
    return period;
}

std::optional<seconds> ParseSunOffset(QByteArrayView text, QString& error)
{
    const auto fail = [&](const QString& why) {
        error = why;
        return std::nullopt;
    };
    const QString form = QStringLiteral("hours, minutes and seconds with a sign, such as +30m, "
                                        "-1h15m, 45s or 0");
    QByteArrayView rest = text;
    int sign = 1;
    if (rest.startsWith('+') || rest.startsWith('-')) {
        sign = rest.front() == '-' ? -1 : 1;
        rest = rest.sliced(1);
    }
    if (rest == "0")
        return seconds(0);
    if (rest.isEmpty())
        return fail(QStringLiteral("is empty: give %1").arg(form));
    qint64 total = 0;
    constexpr QByteArrayView units = "hms";
    constexpr qint64 kUnitSeconds[] = {3600, 60, 1};
    int next = 0; // units come in order, each once
    while (!rest.isEmpty()) {
        qsizetype digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        const int unit = digits < rest.size() ? int(units.indexOf(rest[digits])) : -1;
        if (digits == 0 || digits > 6 || unit < next)
            return fail(QStringLiteral("is not an offset: give %1").arg(form));
        total += rest.first(digits).toLongLong() * kUnitSeconds[unit];
        next = unit + 1;
        rest = rest.sliced(digits + 1);
    }
    if (total > kMaxSunOffset.count())
        return fail(
            QStringLiteral("is more than %1 either way").arg(SunOffsetText(kMaxSunOffset).mid(1)));
    return seconds(sign * total);
}

QString SunOffsetText(seconds offset)
{
    if (offset.count() == 0)
        return QStringLiteral("0");
    qint64 left = std::abs(offset.count());
    QString text = offset.count() < 0 ? QStringLiteral("-") : QStringLiteral("+");
    for (const auto& [size, unit] :
         {std::pair{3600, u'h'}, std::pair{60, u'm'}, std::pair{1, u's'}}) {
        if (left >= size) {
            text += QString::number(left / size) + unit;
            left %= size;
        }
    }
    return text;
}

} // namespace penrova::sun
