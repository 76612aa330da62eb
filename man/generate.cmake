# Writes the manual page and its gzip-compressed copy for installation.
# Called as: cmake -DHELP2MAN=... -DPROGRAM=... -DINCLUDE=... -DOUTPUT=...
#                 -DNAME=... -DSOURCE_DATE_EPOCH=... -P generate.cmake
set(ENV{LC_ALL} C.UTF-8)
# help2man dates the page from SOURCE_DATE_EPOCH when it is set, not from the
# day of the build: the page of one commit is the same whenever it is built.
set(ENV{SOURCE_DATE_EPOCH} "${SOURCE_DATE_EPOCH}")
execute_process(
    COMMAND "${HELP2MAN}" --no-info --section=1 "--manual=User Commands"
            "--name=${NAME}"
            "--include=${INCLUDE}" "${PROGRAM}"
    OUTPUT_VARIABLE page
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed on ${PROGRAM}")
endif()

# --help shows the form of an option's output ("<words> (<unique words>)") on
# a line of its own, and roff would run it into the sentence before: break
# the line there.  A tag line follows a request such as .TP, so it is left.
string(REGEX REPLACE "\n([^.\n][^\n]*)\n(<[^\n]*)\n" "\n\\1\n.br\n\\2\n" page "${page}")

file(WRITE "${OUTPUT}" "${page}")
# Debian installs manual pages compressed, without a time stamp (-n).
execute_process(
    COMMAND gzip -9 -n -c "${OUTPUT}"
    OUTPUT_FILE "${OUTPUT}.gz"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${OUTPUT}")
endif()
