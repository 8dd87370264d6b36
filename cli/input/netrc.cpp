#include "cli/input/netrc.h"

namespace penrova::cli {

namespace {

class Tokens {
public:
    explicit Tokens(QByteArrayView text)
        : text_(text)
    {
    }

    // The next token, or nothing at the end.
    std::optional<QByteArray> next()
    {
        for (;;) {
            while (pos_ < text_.size() && IsSpace(text_[pos_]))
                ++pos_;
            if (pos_ >= text_.size())
                return std::nullopt;
            if (text_[pos_] != '#')
                break;
            while (pos_ < text_.size() && text_[pos_] != '\n')
                ++pos_;
        }
        QByteArray token;
        if (text_[pos_] == '"') {
            ++pos_;
            while (pos_ < text_.size() && text_[pos_] != '"') {
                char c = text_[pos_++];
                if (c == '\\' && pos_ < text_.size()) {
                    c = text_[pos_++];
                    c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
                }
                token += c;
            }
            ++pos_; // the closing quote, if any
            return token;
        }
        while (pos_ < text_.size() && !IsSpace(text_[pos_]))
            token += text_[pos_++];
        return token;
    }

    // A macro's body: everything up to the next blank line.
    void skipMacro()
    {
        while (pos_ < text_.size() && text_[pos_] != '\n')
            ++pos_;
        while (pos_ < text_.size()) {
            const qsizetype end = text_.indexOf('\n', pos_ + 1);
            const QByteArrayView line
                = text_.sliced(pos_ + 1, (end < 0 ? text_.size() : end) - pos_ - 1);
            pos_ = end < 0 ? text_.size() : end;
            if (line.trimmed().isEmpty())
                return;
        }
    }

private:
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    QByteArrayView text_;
    qsizetype pos_ = 0;
};

} // namespace

Netrc Netrc::Parse(QByteArrayView text)
{
    Netrc netrc;
    Tokens tokens(text);
    Entry* current = nullptr;
    while (const std::optional<QByteArray> token = tokens.next()) {
        if (*token == "machine") {
            netrc.entries_.append({tokens.next().value_or(QByteArray()), false, {}, {}});
            current = &netrc.entries_.last();
        } else if (*token == "default") {
            netrc.entries_.append({{}, true, {}, {}});
            current = &netrc.entries_.last();
        } else if (*token == "login" || *token == "password" || *token == "account") {
            const std::optional<QByteArray> value = tokens.next();
            if (!current || !value)
                continue;
            if (*token == "login")
                current->login = *value;
            else if (*token == "password")
                current->password = *value;
        } else if (*token == "macdef") {
            tokens.next();
            tokens.skipMacro();
            current = nullptr;
        }
    }
    return netrc;
}

std::optional<NetrcLogin> Netrc::Find(QByteArrayView host, QByteArrayView user) const
{
    for (const Entry& entry : entries_) {
        if (!entry.isDefault && entry.machine.compare(host, Qt::CaseInsensitive) != 0)
            continue;
        if (user.isEmpty() ? !entry.login : (!entry.login || QByteArrayView(*entry.login) != user))
            continue;
        if (!entry.password)
            continue;
        return NetrcLogin{user.isEmpty() ? entry.login.value_or(QByteArray()) : user.toByteArray(),
                          *entry.password};
    }
    return std::nullopt;
}

} // namespace penrova::cli
