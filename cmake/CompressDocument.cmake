# Writes a document for /usr/share/doc the way Debian installs them: LF line
# ends (the copies in txt/ keep their CRLF, which the program prints), then
# gzip -9 without the file's name and time stamp (-n), so that the bytes
# depend on the text alone.
#
#   cmake -DINPUT=... -DOUTPUT=....gz [-DCHANGELOG_OF=PACKAGE -DMAINTAINER=...]
#         -P CompressDocument.cmake
#
# With CHANGELOG_OF the input is the version history of txt/CHANGELOG
# (entries of a date line, a "Version x.y.z" line and the changes, apart by
# blank lines), and the output is the changelog a native Debian package
# carries: its newest entry in the Debian changelog format, the older ones
# as they are after an "Old Changelog:" line.  Only the newest is converted
# because the history gives days, not times, and two releases on one day
# would otherwise have to be given times nobody wrote down.
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")

if(DEFINED CHANGELOG_OF)
    if(NOT text MATCHES "^([^\n]+)\nVersion ([^\n]+)\n(([^\n]+\n)+)\n*(.*)$")
        message(FATAL_ERROR "${INPUT} does not start with a date, a version and its changes")
    endif()
    set(day ${CMAKE_MATCH_1})
    set(version ${CMAKE_MATCH_2})
    set(changes ${CMAKE_MATCH_3})
    set(older ${CMAKE_MATCH_5})
    # The Debian changelog wants the date as RFC 5322 writes it, weekday first.
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -R -d "${day}"
        OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${INPUT}: \"${day}\" is not a date")
    endif()

    string(REGEX REPLACE "([^\n]+)\n" "  * \\1\n" changes "${changes}")
    set(text "${CHANGELOG_OF} (${version}) unstable; urgency=medium\n\n${changes}\n")
    string(APPEND text " -- ${MAINTAINER}  ${date}\n")
    if(NOT older STREQUAL "")
        string(APPEND text "\nOld Changelog:\n\n${older}")
    endif()
endif()

string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${text}")
execute_process(
    COMMAND gzip -9 -n -c "${plain}"
    OUTPUT_FILE "${OUTPUT}"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${plain}")
endif()
