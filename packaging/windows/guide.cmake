# The Windows user's guide (README.txt) and penrova-cli's full reference
# (penrova-cli.txt, its manual page as plain text), beside the licences in
# PENROVA_WINDOWS_TEXTS, with CRLF line ends for Notepad.
#   in: PENROVA_WINDOWS_TEXTS and penrova_write_crlf (licenses.cmake)

penrova_copy_crlf(${CMAKE_SOURCE_DIR}/docs/windows/README.txt ${PENROVA_WINDOWS_TEXTS}/README.txt)

find_program(PENROVA_GROFF groff REQUIRED)
set(page ${PENROVA_MAN_DIR}/penrova-cli.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
file(READ ${page} roff)
# Ragged right and no hyphens: Notepad shows the words as written.
string(REGEX REPLACE "(\n\\.TH [^\n]*\n)" "\\1.ad l\n.nh\n" roff "${roff}")
file(WRITE ${CMAKE_BINARY_DIR}/penrova-cli.1.plain "${roff}")
# -P-cbou: no overstriking for bold or underlined words, plain ASCII.
execute_process(
    COMMAND ${PENROVA_GROFF} -man -Tascii -P-cbou -ww ${CMAKE_BINARY_DIR}/penrova-cli.1.plain
    OUTPUT_VARIABLE reference ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff could not render ${page} (${status}): ${warnings}")
endif()
penrova_write_crlf(${PENROVA_WINDOWS_TEXTS}/penrova-cli.txt "${reference}")
