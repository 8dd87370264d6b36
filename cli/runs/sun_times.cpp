#include "cli/runs/sun_times.h"

#include "cli/report/json.h"

#include <cmath>

namespace penrova::cli {

namespace {

// "52.23 N", "77.04 W": at most four decimals, no trailing zeros.
QString Coordinate(double degrees, char positive, char negative)
{
    QString text = QString::number(std::abs(degrees), 'f', 4);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text + u' ' + QLatin1Char(degrees < 0 ? negative : positive);
}

// "+01:00"
QString Offset(int seconds)
{
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(QChar(seconds < 0 ? u'-' : u'+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::optional<QString> JsonTime(const std::optional<QDateTime>& time, const QTimeZone& zone)
{
    if (!time)
        return std::nullopt;
    return ZoneTime(*time, zone);
}

// "05:38:55 +01:00", a day off the row's marked; "-" for none.
QString Cell(const std::optional<QDateTime>& time, const QTimeZone& zone, QDate row)
{
    if (!time)
        return QStringLiteral("-");
    const QDateTime local = time->toTimeZone(zone);
    QString text
        = local.time().toString(QStringLiteral("HH:mm:ss")) + u' ' + Offset(local.offsetFromUtc());
    if (const qint64 days = row.daysTo(local.date()); days != 0)
        text += QStringLiteral(" (%1%2 day)").arg(days > 0 ? "+" : "").arg(days);
    return text;
}

} // namespace

QString ZoneTime(const QDateTime& time, const QTimeZone& zone)
{
    const QDateTime local = time.toTimeZone(zone);
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + Offset(local.offsetFromUtc());
}

std::vector<sun::SunDay> SunDays(const SunPlan& sun)
{
    std::vector<sun::SunDay> days;
    days.reserve(std::size_t(sun.days));
    for (int i = 0; i < sun.days; ++i) {
        const QDate date = sun.date.addDays(i);
        if (date.startOfDay(sun.zone).isValid()) // a day the zone skips has no row
            days.push_back(sun::SunTimes(sun.site, date, sun.zone, sun.offsets));
    }
    return days;
}

QString SunDayNote(const sun::SunDay& day)
{
    switch (day.polar) {
    case sun::Polar::Day:
        return QStringLiteral("the sun does not set: day all day (polar day)");
    case sun::Polar::Night:
        return QStringLiteral("the sun does not rise: night all day (polar night)");
    case sun::Polar::None:
        break;
    }
    QStringList notes;
    if (day.noDay)
        notes << QStringLiteral("no day: the dawn offset passes the next dusk");
    if (day.noNight)
        notes << QStringLiteral("no night: the dusk offset passes the next dawn");
    return notes.join(QStringLiteral("; "));
}

QByteArray SunDayJson(const sun::SunDay& day, const QTimeZone& zone)
{
    JsonObject object;
    object.add("date", day.date.toString(Qt::ISODate))
        .add("sunrise", JsonTime(day.sunrise, zone))
        .add("sunset", JsonTime(day.sunset, zone))
        .add("day_from", JsonTime(day.dayFrom, zone))
        .add("night_from", JsonTime(day.nightFrom, zone));
    switch (day.polar) {
    case sun::Polar::Day:
        object.add("polar", "day");
        break;
    case sun::Polar::Night:
        object.add("polar", "night");
        break;
    case sun::Polar::None:
        object.addNull("polar");
        break;
    }
    const QString note = SunDayNote(day);
    return object.add("note", note.isEmpty() ? std::nullopt : std::optional(note)).bytes();
}

QByteArray SunTimesText(const SunPlan& sun, const std::vector<sun::SunDay>& days)
{
    const auto from = [](const char* what, std::chrono::seconds offset) {
        return offset.count() ? QStringLiteral("%1 %2").arg(QLatin1StringView(what),
                                                            sun::SunOffsetText(offset))
                              : QString::fromLatin1(what);
    };
    QString out = QStringLiteral("%1, %2; times in %3; the sun's centre at %4 deg\n"
                                 "day from %5, night from %6\n")
                      .arg(Coordinate(sun.site.latitude, 'N', 'S'),
                           Coordinate(sun.site.longitude, 'E', 'W'),
                           QString::fromUtf8(sun.zone.id()), QString::number(sun.site.elevation),
                           from("sunrise", sun.offsets.dawn), from("sunset", sun.offsets.dusk));
    const auto row = [](const QStringList& cells) {
        QString line;
        for (qsizetype i = 0; i < cells.size(); ++i)
            line += i + 1 < cells.size()
                        ? cells[i].leftJustified(i ? 15 : 10) + QStringLiteral("  ")
                        : cells[i];
        return line + u'\n';
    };
    out += row({QStringLiteral("date"), QStringLiteral("sunrise"), QStringLiteral("sunset"),
                QStringLiteral("day from"), QStringLiteral("night from")});
    for (const sun::SunDay& day : days) {
        const QString date = day.date.toString(Qt::ISODate);
        const QString note = SunDayNote(day);
        if (day.polar != sun::Polar::None) {
            out += date + QStringLiteral("  ") + note + u'\n';
            continue;
        }
        QStringList cells{
            date, Cell(day.sunrise, sun.zone, day.date), Cell(day.sunset, sun.zone, day.date),
            Cell(day.dayFrom, sun.zone, day.date), Cell(day.nightFrom, sun.zone, day.date)};
        if (!note.isEmpty())
            cells << note;
        out += row(cells);
    }
    return out.toUtf8();
}

} // namespace penrova::cli
