#pragma once

// Sunrise, sunset and the day and night switch times at a site: the sun's
// place comes from libnova, the rest is a search over the local day. Values
// in, instants out (UTC, to the second); nothing here reads a clock.

#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <chrono>
#include <optional>
#include <vector>

namespace penrova::sun {

// The sun's centre this far below the horizon is the upper limb on it, with
// standard refraction: sunrise and sunset as almanacs give them.
inline constexpr double kSunriseElevation = -0.833;

struct SunSite {
    double latitude = 0;                  // degrees north, -90 to 90
    double longitude = 0;                 // degrees east, -180 to 180
    double elevation = kSunriseElevation; // the sun's centre here is rise or set
};

// The sun's altitude at the site, in degrees: its apparent place of date,
// without refraction.
double SunAltitude(const SunSite& site, const QDateTime& at);

struct SunCrossing {
    QDateTime at; // UTC
    bool rising = false;
};

// Every rise and set through site.elevation in [from, to), in order; a sun
// that only grazes the horizon for minutes is found too.
std::vector<SunCrossing> SunCrossings(const SunSite& site, const QDateTime& from,
                                      const QDateTime& to);

// How far the switches sit from sunrise and sunset.
struct SunOffsets {
    std::chrono::seconds dawn{0}; // day from sunrise + dawn
    std::chrono::seconds dusk{0}; // night from sunset + dusk
};
inline constexpr std::chrono::seconds kMaxSunOffset = std::chrono::hours(12);

enum class Polar { None, Day, Night };

// One local day of a time zone (23 or 25 hours on a daylight-saving change).
struct SunDay {
    QDate date;
    // The first rise and the last set within the local day; none when the
    // sun does not rise (or set) that day, which near the polar circles
    // happens on ordinary days too, when it sets just after midnight.
    std::optional<QDateTime> sunrise;
    std::optional<QDateTime> sunset;
    // sunrise + dawn, sunset + dusk: an offset may carry one into the day
    // before or after, and there it stays (it belongs to this day's sun).
    std::optional<QDateTime> dayFrom;
    std::optional<QDateTime> nightFrom;
    Polar polar = Polar::None; // no rise and no set at all that day
    // Switches the offsets swallow: a day whose sunrise + dawn comes at or
    // after the next sunset + dusk has no day, and a night whose sunset +
    // dusk comes at or after the next sunrise + dawn has no night; the
    // period before it goes on. For a rise or a set within this local day.
    bool noDay = false;
    bool noNight = false;
};

SunDay SunTimes(const SunSite& site, QDate date, const QTimeZone& zone,
                const SunOffsets& offsets = {});

enum class Light { Day, Night };

struct SunPeriod {
    Light light = Light::Night;
    QDateTime since; // UTC: the switch that began it, at or before the instant asked about
};

// Day or night at the site at an instant, and since when.
// Day runs from each sunrise + dawn to the following sunset + dusk. Offsets
// that leave no day between them (a short winter day, dawn +3h, dusk -3h)
// make that day night throughout; ones that leave no night make that night
// day. A switch an offset carries past midnight counts at the time it names.
// A period lasts until the next switch however many midnights it spans: a
// polar night begins at the last sunset (plus dusk), weeks back. With no
// switch in kMaxSunLookBack (offsets that leave no day at all), the period
// counts from that far back.
inline constexpr std::chrono::hours kMaxSunLookBack = std::chrono::hours(400 * 24);
SunPeriod SunPeriodAt(const SunSite& site, const QDateTime& at, const SunOffsets& offsets = {});

// "+30m", "-1h15m", "45s", "0": hours, minutes and seconds in that order,
// each at most once, a sign in front, at most kMaxSunOffset either way. On
// a mistake, error says what is wrong with it ("is not an offset: ..."),
// for the caller to put after the option and the text as it may show it.
std::optional<std::chrono::seconds> ParseSunOffset(QByteArrayView text, QString& error);
// The same form back: "+1h15m", "-30m", "0".
QString SunOffsetText(std::chrono::seconds offset);

} // namespace penrova::sun
