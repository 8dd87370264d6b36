// Command reply handling on arbitrary input: the header lines as libcurl
// delivers them, and the body decoded by the Content-Type's charset. The input
// is the Content-Type, a '\n', then the body; the whole input is also fed as
// header lines.

#include "tests/fuzz/fuzz_support.h"

#include "platform/http_client.h"

using namespace penrova::fuzz;
using penrova::platform::DecodeReplyBody;
using penrova::platform::ReplyHeaders;

namespace {

void CheckHeaders(const QByteArray& input)
{
    const QList<QByteArray> lines = LinesWithEnds(input);
    ReplyHeaders headers;
    qsizetype finalReply = 0;
    QByteArrayView lastStatus;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        headers.takeLine(lines[i]);
        if (lines[i].startsWith("HTTP/")) {
            finalReply = i + 1;
            lastStatus = lines[i];
        }
    }
    // The status line is the final reply's, as received without its line end.
    FUZZ_CHECK(lastStatus.startsWith(headers.statusLine));
    FUZZ_CHECK(!headers.statusLine.endsWith('\r') && !headers.statusLine.endsWith('\n'));
    FUZZ_CHECK(headers.statusLine.isEmpty() == lastStatus.isEmpty());
    // Cookies come from the final reply only, and never carry a line end.
    QList<QByteArrayView> finalLines;
    for (qsizetype i = finalReply; i < lines.size(); ++i)
        finalLines.append(lines[i]);
    FUZZ_CHECK(headers.setCookies.size() <= finalLines.size());
    for (const QByteArray& cookie : headers.setCookies) {
        FUZZ_CHECK(!cookie.contains('\n'));
        bool found = false;
        for (const QByteArrayView line : finalLines)
            found = found || line.contains(cookie);
        FUZZ_CHECK(found);
    }
}

void CheckBody(const QByteArray& input)
{
    const qsizetype newline = input.indexOf('\n');
    if (newline < 0)
        return;
    const QByteArray contentType = input.first(newline);
    const QByteArray body = input.sliced(newline + 1);
    const QString text = DecodeReplyBody(body, contentType);
    if (!contentType.toLower().contains("charset")) {
        // No charset: one character per byte, of the same code.
        FUZZ_CHECK(text.size() == body.size());
        for (qsizetype i = 0; i < body.size(); ++i)
            FUZZ_CHECK(text.at(i).unicode() == uchar(body[i]));
    } else {
        // No decoder makes more UTF-16 units than there are bytes.
        FUZZ_CHECK(text.size() <= body.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = Bytes(data, size);
    CheckHeaders(input);
    CheckBody(input);
    return 0;
}
