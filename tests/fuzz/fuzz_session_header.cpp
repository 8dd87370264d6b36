// The Session-Id capture on arbitrary header sequences, delivered one line
// per call as libcurl does: the lines of a 401 challenge, then those of the
// final reply, each reply opened by its status line and closed by a blank line.

#include "tests/fuzz/fuzz_support.h"

#include "device/session.h"

using namespace penrova::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> lines = LinesWithEnds(Bytes(data, size));

    penrova::device::LoginReplyHeaders headers;
    const QByteArray& captured = headers.sessionId;
    qsizetype finalReply = 0; // index of the first line after the last status line
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i]; // a copy: the callback gets a writable buffer
        // libcurl passes size 1 and count = length; the product is what counts.
        const size_t taken = penrova::device::CurlHeaderCallback(
            line.data(), 1, size_t(line.size()), static_cast<void*>(&headers));
        FUZZ_CHECK(taken == size_t(line.size()));
        if (line.startsWith("HTTP/"))
            finalReply = i + 1;
    }

    if (captured.isEmpty())
        return 0;
    FUZZ_CHECK(!captured.startsWith(' '));
    FUZZ_CHECK(!captured.endsWith(' ') && !captured.endsWith('\r') && !captured.endsWith('\n'));
    // Only a Session-Id line of the final reply can have given the value, and
    // the last of them wins.
    QByteArrayView last;
    for (qsizetype i = finalReply; i < lines.size(); ++i) {
        if (lines[i].startsWith("Session-Id:"))
            last = lines[i];
    }
    FUZZ_CHECK(!last.isEmpty());
    FUZZ_CHECK(last.contains(captured));
    return 0;
}
