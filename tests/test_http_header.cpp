// Header lines as libcurl hands them over: a field's value, and the charset
// a Content-Type names.

#include "platform/http_header.h"

#include <gtest/gtest.h>

using namespace penrova::platform;

namespace {

TEST(HttpHeader, FieldValueMatchesTheNameInAnyCaseAndDropsTheBlanksAround)
{
    struct Case {
        QByteArray line;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"Location: /a b\r\n", "/a b"},      {"location:/x\n", "/x"},
        {"LOCATION: \t/x \t\r\n", "/x"},     {"Location:\r\n", ""},
        {"Location", std::nullopt},          {"Location /x\r\n", std::nullopt},
        {"Location : /x\r\n", std::nullopt}, // no blank before the colon
        {"Locations: /x\r\n", std::nullopt}, {"X-Location: /x\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<QByteArrayView> value = FieldValue(c.line, "Location");
        EXPECT_EQ(value ? std::optional(value->toByteArray().toStdString()) : std::nullopt, c.value)
            << c.line.toStdString();
    }
}

TEST(HttpHeader, CharsetOfTakesTheFirstCharsetParameterUnquoted)
{
    struct Case {
        QByteArray contentType;
        QByteArray charset;
    };
    const Case cases[] = {
        {"text/plain; charset=utf-8", "utf-8"},
        {"text/plain;CHARSET=\"UTF-16LE\"", "UTF-16LE"},
        {"text/plain ;\tcharset= latin1 ", "latin1"},
        {"application/json", ""},
        {"", ""},
        {"text/plain; charset=", ""},
        {"text/plain; charset=; charset=utf-8", "utf-8"}, // an empty one names none
        {"text/plain; x-charset=koi8-r; charset=utf-8", "utf-8"},
        {"text/plain; charset=utf-8; charset=latin1", "utf-8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CharsetOf(c.contentType), c.charset) << c.contentType.toStdString();
}

TEST(HttpHeader, LineEndsAndStatusLines)
{
    EXPECT_EQ(WithoutLineEnd("HTTP/1.1 200 OK\r\n"), "HTTP/1.1 200 OK");
    EXPECT_EQ(WithoutLineEnd("a \n"), "a ");
    EXPECT_EQ(WithoutLineEnd("\r\n"), "");
    EXPECT_TRUE(IsStatusLine("HTTP/1.0 401 Unauthorized\r\n"));
    EXPECT_FALSE(IsStatusLine("http/1.1 200 OK\r\n"));
    EXPECT_FALSE(IsStatusLine("X-HTTP/1.1: 1\r\n"));
}

} // namespace
