// Sunrise and sunset against published tables, the day/night period at an
// instant, and the offsets' form. Here and under Wine, where QTimeZone reads
// Windows' own zone data.
#include "sun/sun_times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace penrova::test {
namespace {

using std::chrono::seconds;
using sun::Light;
using sun::Polar;
using sun::SunSite;

QDateTime At(const char* iso)
{
    const QDateTime time = QDateTime::fromString(QLatin1StringView(iso), Qt::ISODate);
    EXPECT_TRUE(time.isValid()) << iso;
    return time;
}

std::string Shown(const std::optional<QDateTime>& time, const QTimeZone& zone)
{
    return time ? time->toTimeZone(zone).toString(Qt::ISODate).toStdString() : "none";
}

// The sites, as the tables give them (degrees and minutes where they do).
const SunSite kFredonia{36.95, -(112 + 31 / 60.0)};
const SunSite kSydney{-(33 + 52 / 60.0), 151 + 12 / 60.0};
const SunSite kWashington{38 + 53 / 60.0, -(77 + 2 / 60.0)};
const SunSite kQuito{-0.2298, -78.525};
const SunSite kLongyearbyen{78.25, 15.47};

// Sources, each rounded to the minute:
// - USNO: U.S. Naval Observatory, Astronomical Applications Department, "Sun or
//   Moon Rise/Set Table for One Year" (aa.usno.navy.mil/calculated/rstt/year):
//   Fredonia, AZ for 2023 in its zone (7 h west, no daylight time); Washington,
//   DC and Sydney for 2026 in UT; Longyearbyen (78.25 N, 15.47 E) for 2026 in
//   UT. Written here in the local zone, which the offset gives.
// - timeanddate.com for Quito, as quoted in "Sunrise, Sunset in Quito
//   (Revisited)", adventuresinmiddleearth.com, 2018-04-04 (the December day
//   of 2017, the others of 2018).
struct Published {
    const char* place;
    const SunSite& site;
    const char* zone;
    const char* date;
    const char* sunrise; // nullptr: none that day
    const char* sunset;
    Polar polar;
};

const Published kPublished[] = {
    // Mid-latitude north: an equinox and both solstices (USNO).
    {"Fredonia", kFredonia, "America/Phoenix", "2023-03-20", "2023-03-20T06:34-07:00",
     "2023-03-20T18:42-07:00", Polar::None},
    {"Fredonia", kFredonia, "America/Phoenix", "2023-06-21", "2023-06-21T05:11-07:00",
     "2023-06-21T19:53-07:00", Polar::None},
    {"Fredonia", kFredonia, "America/Phoenix", "2023-12-21", "2023-12-21T07:39-07:00",
     "2023-12-21T17:17-07:00", Polar::None},
    // Mid-latitude south, summer time in December (USNO).
    {"Sydney", kSydney, "Australia/Sydney", "2026-03-20", "2026-03-20T06:58+11:00",
     "2026-03-20T19:07+11:00", Polar::None},
    {"Sydney", kSydney, "Australia/Sydney", "2026-06-21", "2026-06-21T07:00+10:00",
     "2026-06-21T16:54+10:00", Polar::None},
    {"Sydney", kSydney, "Australia/Sydney", "2026-12-21", "2026-12-21T05:41+11:00",
     "2026-12-21T20:05+11:00", Polar::None},
    // The days daylight time begins and ends, a day of 23 hours and one of 25,
    // in both hemispheres (USNO).
    {"Washington", kWashington, "America/New_York", "2026-03-08", "2026-03-08T07:30-04:00",
     "2026-03-08T19:08-04:00", Polar::None},
    {"Washington", kWashington, "America/New_York", "2026-11-01", "2026-11-01T06:35-05:00",
     "2026-11-01T17:07-05:00", Polar::None},
    {"Sydney", kSydney, "Australia/Sydney", "2026-04-05", "2026-04-05T06:10+10:00",
     "2026-04-05T17:45+10:00", Polar::None},
    {"Sydney", kSydney, "Australia/Sydney", "2026-10-04", "2026-10-04T06:29+11:00",
     "2026-10-04T19:00+11:00", Polar::None},
    // The equator (timeanddate.com).
    {"Quito", kQuito, "America/Guayaquil", "2017-12-21", "2017-12-21T06:08-05:00",
     "2017-12-21T18:16-05:00", Polar::None},
    {"Quito", kQuito, "America/Guayaquil", "2018-03-21", "2018-03-21T06:18-05:00",
     "2018-03-21T18:24-05:00", Polar::None},
    {"Quito", kQuito, "America/Guayaquil", "2018-06-21", "2018-06-21T06:13-05:00",
     "2018-06-21T18:19-05:00", Polar::None},
    // Above the Arctic circle (USNO): midnight sun, polar night, the last
    // sunrise before it (48 minutes of sun), a day whose sunset falls after
    // midnight, and the next one, which sets before it rises.
    {"Longyearbyen", kLongyearbyen, "Arctic/Longyearbyen", "2026-06-21", nullptr, nullptr,
     Polar::Day},
    {"Longyearbyen", kLongyearbyen, "Arctic/Longyearbyen", "2026-12-21", nullptr, nullptr,
     Polar::Night},
    {"Longyearbyen", kLongyearbyen, "Arctic/Longyearbyen", "2026-10-26", "2026-10-26T11:17+01:00",
     "2026-10-26T12:05+01:00", Polar::None},
    {"Longyearbyen", kLongyearbyen, "Arctic/Longyearbyen", "2026-04-17", "2026-04-17T02:07+02:00",
     nullptr, Polar::None},
    {"Longyearbyen", kLongyearbyen, "Arctic/Longyearbyen", "2026-04-18", "2026-04-18T01:37+02:00",
     "2026-04-18T00:16+02:00", Polar::None},
};

TEST(SunTimes, MatchThePublishedTablesWithinAMinute)
{
    for (const Published& c : kPublished) {
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid()) << c.zone;
        const sun::SunDay day = sun::SunTimes(
            c.site, QDate::fromString(QLatin1StringView(c.date), Qt::ISODate), zone);
        const std::string where = std::string(c.place) + " " + c.date;
        EXPECT_EQ(day.polar, c.polar) << where;
        for (const auto& [found, published] :
             {std::pair{day.sunrise, c.sunrise}, std::pair{day.sunset, c.sunset}}) {
            ASSERT_EQ(found.has_value(), published != nullptr)
                << where << ": " << Shown(found, zone) << " for "
                << (published ? published : "none");
            if (!published)
                continue;
            const QDateTime expected = At(published);
            EXPECT_LE(std::abs(found->secsTo(expected)), 60)
                << where << ": " << Shown(found, zone) << " for " << published;
            // The zone's own offset at that instant, from its rules for that day.
            EXPECT_EQ(found->toTimeZone(zone).offsetFromUtc(), expected.offsetFromUtc())
                << where << ": " << Shown(found, zone);
        }
    }
}

// A civil twilight, a switch an offset carries past midnight.
TEST(SunTimes, ElevationAndOffsetsMoveWhatTheyName)
{
    const QTimeZone zone("America/New_York");
    const QDate date(2026, 6, 15);
    const sun::SunDay plain = sun::SunTimes(kWashington, date, zone);
    ASSERT_TRUE(plain.sunrise && plain.sunset);
    SunSite civil = kWashington;
    civil.elevation = -6;
    const sun::SunDay twilight = sun::SunTimes(civil, date, zone);
    ASSERT_TRUE(twilight.sunrise && twilight.sunset);
    // About half an hour in June at 39 degrees north.
    EXPECT_GT(twilight.sunrise->secsTo(*plain.sunrise), 25 * 60);
    EXPECT_LT(twilight.sunrise->secsTo(*plain.sunrise), 40 * 60);
    EXPECT_GT(plain.sunset->secsTo(*twilight.sunset), 25 * 60);

    const sun::SunDay moved
        = sun::SunTimes(kWashington, date, zone, {-seconds(1800), seconds(5 * 3600)});
    EXPECT_EQ(moved.dayFrom, plain.sunrise->addSecs(-1800));
    EXPECT_EQ(moved.nightFrom, plain.sunset->addSecs(5 * 3600));
    EXPECT_EQ(moved.nightFrom->toTimeZone(zone).date(), date.addDays(1)) << "past midnight";
    EXPECT_EQ(moved.sunset, plain.sunset);
}

// A sun that clears the horizon for a few minutes only, between two samples
// of the search: here an elevation just under its highest at noon.
TEST(SunTimes, FindsASunThatOnlyGrazesTheHorizon)
{
    SunSite site = kWashington;
    const QDateTime noon = At("2026-06-15T11:00-04:00");
    double highest = -90;
    for (int s = 0; s < 3 * 3600; s += 10)
        highest = std::max(highest, sun::SunAltitude(site, noon.addSecs(s)));
    site.elevation = highest - 0.002;
    const auto crossings = sun::SunCrossings(site, noon, noon.addSecs(3 * 3600));
    ASSERT_EQ(crossings.size(), 2u);
    EXPECT_TRUE(crossings[0].rising);
    EXPECT_FALSE(crossings[1].rising);
    EXPECT_LT(crossings[0].at.secsTo(crossings[1].at), 10 * 60);
    EXPECT_GT(crossings[0].at.secsTo(crossings[1].at), 0);
}

// Day or night at an instant, and the switch that began it. The expected
// switch is an instant, or "sunrise DATE" / "sunset DATE": that day's
// switch time with the case's offsets.
struct PeriodCase {
    const char* what;
    const SunSite& site;
    const char* zone;
    const char* at;
    const char* dawn;
    const char* dusk;
    Light light;
    const char* since;
};

const PeriodCase kPeriods[] = {
    {"midday", kWashington, "America/New_York", "2026-06-15T12:00-04:00", "+30m", "-15m",
     Light::Day, "sunrise 2026-06-15"},
    {"small hours", kWashington, "America/New_York", "2026-06-15T02:00-04:00", "+30m", "-15m",
     Light::Night, "sunset 2026-06-14"},
    {"late evening", kWashington, "America/New_York", "2026-06-15T23:59-04:00", "+30m", "-15m",
     Light::Night, "sunset 2026-06-15"},
    {"the night a DST change shortens", kWashington, "America/New_York", "2026-03-08T05:00-04:00",
     "0", "0", Light::Night, "sunset 2026-03-07"},
    {"a dusk offset past midnight: still day", kWashington, "America/New_York",
     "2026-06-16T00:30-04:00", "0", "+5h", Light::Day, "sunrise 2026-06-15"},
    {"a dusk offset past midnight: then night", kWashington, "America/New_York",
     "2026-06-16T01:50-04:00", "0", "+5h", Light::Night, "sunset 2026-06-15"},
    // Day for weeks on end, since the last night the offsets left.
    {"nights the offsets close", kWashington, "America/New_York", "2026-06-16T03:00-04:00", "-5h",
     "+5h", Light::Day, "sunrise 2026-05-05"},
    {"southern summer", kSydney, "Australia/Sydney", "2026-12-21T13:00+11:00", "+1h", "-1h",
     Light::Day, "sunrise 2026-12-21"},
    {"equator at dawn", kQuito, "America/Guayaquil", "2018-03-21T06:10-05:00", "0", "0",
     Light::Night, "sunset 2018-03-20"},
    // A polar day or night, from the switch before it, months back.
    {"midnight sun", kLongyearbyen, "Arctic/Longyearbyen", "2026-06-21T12:00+02:00", "0", "0",
     Light::Day, "sunrise 2026-04-18"},
    {"polar night", kLongyearbyen, "Arctic/Longyearbyen", "2026-12-21T03:00+01:00", "0", "0",
     Light::Night, "sunset 2026-10-26"},
    {"the first polar night", kLongyearbyen, "Arctic/Longyearbyen", "2026-10-27T06:00+01:00", "0",
     "0", Light::Night, "sunset 2026-10-26"},
    {"the polar night's last hour", kLongyearbyen, "Arctic/Longyearbyen", "2027-02-15T10:00+01:00",
     "0", "0", Light::Night, "sunset 2026-10-26"},
    {"the first polar night, the last sunset carried into it", kLongyearbyen, "Arctic/Longyearbyen",
     "2026-10-27T06:00+01:00", "0", "+12h", Light::Night, "sunset 2026-10-26"},
    {"48 minutes of sun the offsets take away", kLongyearbyen, "Arctic/Longyearbyen",
     "2026-10-26T11:40+01:00", "+30m", "-30m", Light::Night, "sunset 2026-10-25"},
    {"48 minutes of sun", kLongyearbyen, "Arctic/Longyearbyen", "2026-10-26T11:40+01:00", "0", "0",
     Light::Day, "sunrise 2026-10-26"},
};

TEST(SunPeriod, SaysDayOrNightAndTheSwitchThatBeganIt)
{
    for (const PeriodCase& c : kPeriods) {
        const QTimeZone zone(c.zone);
        QString error;
        const auto dawn = sun::ParseSunOffset(c.dawn, error);
        const auto dusk = sun::ParseSunOffset(c.dusk, error);
        ASSERT_TRUE(dawn && dusk) << c.what;
        const sun::SunOffsets offsets{*dawn, *dusk};
        QDateTime since;
        const QByteArrayView expected(c.since);
        if (expected.startsWith("sunrise ") || expected.startsWith("sunset ")) {
            const QDate date = QDate::fromString(
                QString::fromLatin1(expected.sliced(expected.indexOf(' ') + 1)), Qt::ISODate);
            const sun::SunDay day = sun::SunTimes(c.site, date, zone, offsets);
            const auto& at = expected.startsWith("sunrise ") ? day.dayFrom : day.nightFrom;
            ASSERT_TRUE(at) << c.what;
            since = *at;
        } else {
            since = At(c.since);
        }
        const sun::SunPeriod period = sun::SunPeriodAt(c.site, At(c.at), offsets);
        EXPECT_EQ(period.light, c.light) << c.what;
        EXPECT_EQ(period.since, since)
            << c.what << ": " << Shown(period.since, zone) << " for " << Shown(since, zone);
    }
}

// Where the offsets swallow a switch, the day says so (its words in
// sun-times) and the period runs on through it; elsewhere each switch the
// day shows begins a period. Ordinary days, each with one rise and one set,
// over the weeks where the offsets begin and stop swallowing them.
TEST(SunPeriod, RunsOnThroughTheSwitchesADaySaysAreSwallowed)
{
    const SunSite helsinki{60.17, 24.94};
    const SunSite warsaw{52.23, 21.01};
    const struct {
        const char* what;
        const SunSite& site;
        const char* zone;
        sun::SunOffsets offsets;
        QDate first;
        int days;
    } cases[] = {
        {"the first nights left out",
         helsinki,
         "Europe/Helsinki",
         {-seconds(3 * 3600), seconds(3 * 3600)},
         QDate(2026, 5, 20),
         14},
        {"the last nights left out",
         helsinki,
         "Europe/Helsinki",
         {-seconds(3 * 3600), seconds(3 * 3600)},
         QDate(2026, 7, 10),
         14},
        {"the first days left out",
         warsaw,
         "Europe/Warsaw",
         {seconds(4 * 3600), -seconds(4 * 3600)},
         QDate(2026, 11, 28),
         12},
        {"the last days left out",
         warsaw,
         "Europe/Warsaw",
         {seconds(4 * 3600), -seconds(4 * 3600)},
         QDate(2027, 1, 3),
         12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QTimeZone zone(c.zone);
        sun::SunDay before = sun::SunTimes(c.site, c.first.addDays(-1), zone, c.offsets);
        int swallowed = 0;
        std::optional<QDateTime> began; // the last switch, once one was seen
        const auto runsOn
            = [&](const sun::SunPeriod& period, const QDateTime& at, const std::string& date) {
                  EXPECT_LT(period.since, at) << date;
                  if (began) {
                      EXPECT_EQ(period.since, *began) << date << ": " << Shown(period.since, zone);
                  }
              };
        for (int i = 0; i < c.days; ++i) {
            const sun::SunDay day = sun::SunTimes(c.site, c.first.addDays(i), zone, c.offsets);
            ASSERT_TRUE(day.dayFrom && day.nightFrom);
            const std::string date = day.date.toString(Qt::ISODate).toStdString();
            swallowed += day.noDay || day.noNight ? 1 : 0;

            const sun::SunPeriod dawn = sun::SunPeriodAt(c.site, *day.dayFrom, c.offsets);
            if (day.noDay || before.noNight) {
                EXPECT_EQ(dawn.light, day.noDay ? Light::Night : Light::Day) << date;
                runsOn(dawn, *day.dayFrom, date);
            } else {
                EXPECT_EQ(dawn.light, Light::Day) << date;
                EXPECT_EQ(dawn.since, *day.dayFrom) << date;
                began = day.dayFrom;
            }
            const sun::SunPeriod dusk = sun::SunPeriodAt(c.site, *day.nightFrom, c.offsets);
            if (day.noDay || day.noNight) {
                EXPECT_EQ(dusk.light, day.noDay ? Light::Night : Light::Day) << date;
                runsOn(dusk, *day.nightFrom, date);
            } else {
                EXPECT_EQ(dusk.light, Light::Night) << date;
                EXPECT_EQ(dusk.since, *day.nightFrom) << date;
                began = day.nightFrom;
            }
            before = day;
        }
        // Each range holds days of both kinds.
        EXPECT_GT(swallowed, 0);
        EXPECT_LT(swallowed, c.days);
    }
}

// At the switch itself the new period has begun; a second before, the old one runs.
TEST(SunPeriod, TurnsAtTheSwitchToTheSecond)
{
    const QTimeZone zone("Europe/Warsaw");
    const SunSite warsaw{52.23, 21.01};
    const sun::SunOffsets offsets{seconds(20 * 60), seconds(-10 * 60)};
    const sun::SunDay day = sun::SunTimes(warsaw, QDate(2026, 3, 20), zone, offsets);
    ASSERT_TRUE(day.dayFrom && day.nightFrom);
    for (const auto& [at, light] :
         {std::pair{*day.dayFrom, Light::Day}, std::pair{day.dayFrom->addSecs(-1), Light::Night},
          std::pair{*day.nightFrom, Light::Night},
          std::pair{day.nightFrom->addSecs(-1), Light::Day}}) {
        const sun::SunPeriod period = sun::SunPeriodAt(warsaw, at, offsets);
        EXPECT_EQ(period.light, light) << Shown(at, zone);
        EXPECT_LE(period.since, at);
    }
    EXPECT_EQ(sun::SunPeriodAt(warsaw, *day.nightFrom, offsets).since, *day.nightFrom);
}

TEST(SunOffset, ReadsHoursMinutesSecondsAndRefusesTheRest)
{
    const struct {
        const char* text;
        int seconds;
        const char* shown;
    } good[] = {
        {"0", 0, "0"},           {"+0", 0, "0"},
        {"-0", 0, "0"},          {"+30m", 1800, "+30m"},
        {"30m", 1800, "+30m"},   {"-1h15m", -4500, "-1h15m"},
        {"45s", 45, "+45s"},     {"+1h2m3s", 3723, "+1h2m3s"},
        {"90m", 5400, "+1h30m"}, {"-12h", -43200, "-12h"},
        {"720m", 43200, "+12h"}, {"0h5s", 5, "+5s"},
    };
    for (const auto& c : good) {
        QString error;
        const auto offset = sun::ParseSunOffset(c.text, error);
        ASSERT_TRUE(offset) << c.text << ": " << error.toStdString();
        EXPECT_EQ(offset->count(), c.seconds) << c.text;
        EXPECT_EQ(sun::SunOffsetText(*offset), QLatin1StringView(c.shown)) << c.text;
    }
    const struct {
        const char* text;
        const char* problem;
    } bad[] = {
        {"", "is empty"},          {"+", "is empty"},
        {"30", "not an offset"},   {"1h-5m", "not an offset"},
        {"5m1h", "not an offset"}, {"1m1m", "not an offset"},
        {"1.5h", "not an offset"}, {" 30m", "not an offset"},
        {"30m ", "not an offset"}, {"30min", "not an offset"},
        {"1d", "not an offset"},   {"--5m", "not an offset"},
        {"h", "not an offset"},    {"1234567s", "not an offset"},
        {"13h", "more than 12h"},  {"-12h0m1s", "more than 12h"},
    };
    for (const auto& c : bad) {
        QString error;
        EXPECT_FALSE(sun::ParseSunOffset(c.text, error)) << c.text;
        EXPECT_TRUE(error.contains(QLatin1StringView(c.problem)))
            << c.text << ": " << error.toStdString();
    }
}

} // namespace
} // namespace penrova::test
