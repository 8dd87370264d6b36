#pragma once

// sun-times: sunrise, sunset and the switch times for each local day, as
// text or one JSON object a day. Nothing is sent anywhere.

#include "cli/args/options.h"
#include "sun/sun_times.h"

#include <QByteArray>

#include <vector>

namespace penrova::cli {

// "2026-03-20T05:38:55+01:00": ISO 8601 in the zone, always with its offset.
QString ZoneTime(const QDateTime& time, const QTimeZone& zone);

// The days plan.sun asks for.
std::vector<sun::SunDay> SunDays(const SunPlan& sun);

// What a day's line says of it beside its times: a polar day or night, or
// the switches its offsets swallow ("no night: the dusk offset passes the
// next dawn"); empty for none. follow-sun says the same of the same day.
QString SunDayNote(const sun::SunDay& day);

// A day as a JSON object: date, sunrise, sunset, day_from, night_from,
// polar, note.
QByteArray SunDayJson(const sun::SunDay& day, const QTimeZone& zone);
// The table: a heading line, a line of column names, a line a day.
QByteArray SunTimesText(const SunPlan& sun, const std::vector<sun::SunDay>& days);

} // namespace penrova::cli
