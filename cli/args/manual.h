#pragma once

// The man page's OPTIONS section as the option table and the commands make
// it: each option's text with its numbers in place, under its heading, and
// the heading's words on which commands take its options. The page holds it
// as this writes it; tests/test_cli_docs.cpp keeps the two the same.

#include <QByteArray>

namespace penrova::cli {

// From ".SH OPTIONS" to the end of the last heading's text, roff, ending
// with a line end.
QByteArray ManualOptions();

} // namespace penrova::cli
