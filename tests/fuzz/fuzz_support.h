#pragma once

// Helpers shared by the fuzz targets. Checks abort so that both libFuzzer and
// the corpus replay report the input that broke them.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace penrova::fuzz {

inline QByteArray Bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input cut after each '\n', each piece keeping its '\n', the way libcurl
// hands header lines over one at a time; a last piece without '\n' is kept too.
inline QList<QByteArray> LinesWithEnds(const QByteArray& input)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < input.size()) {
        const qsizetype newline = input.indexOf('\n', start);
        const qsizetype next = newline < 0 ? input.size() : newline + 1;
        lines.append(input.sliced(start, next - start));
        start = next;
    }
    return lines;
}

// The first '\n'-terminated field of rest, taken off it; nothing when there is no '\n'.
inline bool TakeField(QByteArrayView& rest, QByteArrayView& field)
{
    const qsizetype newline = rest.indexOf('\n');
    if (newline < 0)
        return false;
    field = rest.first(newline);
    rest = rest.sliced(newline + 1);
    return true;
}

} // namespace penrova::fuzz
