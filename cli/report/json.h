#pragma once

// One compact JSON object, members in the order they are added, always
// strict UTF-8 (a script's jq must never choke on a line).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace penrova::cli {

class JsonObject {
public:
    JsonObject& add(const char* key, const QString& text);
    JsonObject& add(const char* key, const char* text); // ASCII
    JsonObject& add(const char* key, qint64 number);
    JsonObject& add(const char* key, int number) { return add(key, qint64(number)); }
    JsonObject& add(const char* key, bool value);
    JsonObject& addNull(const char* key);
    // null when absent
    JsonObject& add(const char* key, const std::optional<QString>& text);
    JsonObject& add(const char* key, const std::optional<qint64>& number);
    // An array of strings.
    JsonObject& add(const char* key, const QStringList& texts);

    QByteArray bytes() const { return bytes_ + '}'; }

private:
    JsonObject& key(const char* name);
    QByteArray bytes_;
};

// text as a JSON string, quotes included.
QByteArray JsonString(QStringView text);

} // namespace penrova::cli
