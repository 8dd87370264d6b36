#pragma once

// A netrc file, read once, in the format curl documents: "machine NAME",
// "default", "login NAME", "password SECRET", "macdef NAME" (its lines up to
// a blank line are skipped), "account" (ignored); tokens split by white
// space, or quoted with backslash escapes; a '#' starting a token starts a
// comment to the line's end.

#include <QByteArray>
#include <QList>

#include <optional>

namespace penrova::cli {

struct NetrcLogin {
    QByteArray user;
    QByteArray password;
};

class Netrc {
public:
    static Netrc Parse(QByteArrayView text);

    // The entry for host: the first machine entry named host (any letter
    // case), else the default entry. With user given, only an entry whose
    // login is that user counts; without one, the entry gives the user too.
    // Nothing when no entry fits or it has no password.
    std::optional<NetrcLogin> Find(QByteArrayView host, QByteArrayView user) const;

    qsizetype size() const { return entries_.size(); }

private:
    struct Entry {
        QByteArray machine; // empty for the default entry
        bool isDefault = false;
        std::optional<QByteArray> login;
        std::optional<QByteArray> password;
    };
    QList<Entry> entries_;
};

} // namespace penrova::cli
