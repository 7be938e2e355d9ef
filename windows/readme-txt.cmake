# Writes README.txt and ANSWERS.txt, the zip's two text files, from the parts
# of README.md between the lines "<!-- README.txt -->" and "<!-- /README.txt -->".
#
# README.txt gets those parts without their folds: each fold
# ("<details><summary>TITLE</summary>" ... "</details>", an answer) becomes one
# line that points to it in ANSWERS.txt. ANSWERS.txt gets the folds in order,
# each under its title as a numbered heading. So the student, who reads them
# in Notepad, sees each question before its answer.
#
# Both are plain text: headings kept as lines with "=" ("#", "##") or "-"
# (deeper) under them, inline code kept with its backticks, code blocks
# indented by 4, "**" dropped, links written as "text (address)", Mermaid
# blocks left out (the plain-text drawing serves), <version> filled in,
# ASCII only, at most 79 characters a line, CRLF line ends.
#
# usage: cmake -D markdown=README.md -D text=README.txt -D answers=ANSWERS.txt
#              -D version=V -P readme-txt.cmake
# (without -D answers, ANSWERS.txt is written beside README.txt)
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED markdown OR NOT DEFINED text OR NOT DEFINED version)
    message(FATAL_ERROR "usage: cmake -D markdown=README.md -D text=README.txt "
                        "-D answers=ANSWERS.txt -D version=V -P readme-txt.cmake")
endif()
if(NOT DEFINED answers)
    get_filename_component(answers_folder "${text}" DIRECTORY)
    if(answers_folder STREQUAL "")
        set(answers ANSWERS.txt)
    else()
        set(answers "${answers_folder}/ANSWERS.txt")
    endif()
endif()
get_filename_component(answers_name "${answers}" NAME)

file(READ ${markdown} md)
string(REPLACE "\r\n" "\n" md "${md}")
string(REPLACE "<version>" "${version}" md "${md}")
set(open "<!-- README.txt -->\n")
set(close "<!-- /README.txt -->\n")
string(LENGTH "${open}" open_length)
string(LENGTH "${close}" close_length)

# The marked parts, one after the other.
set(marked "")
string(FIND "${md}" "${open}" start)
while(start GREATER -1)
    math(EXPR start "${start} + ${open_length}")
    string(SUBSTRING "${md}" ${start} -1 md)
    string(FIND "${md}" "${close}" end)
    if(end EQUAL -1)
        message(FATAL_ERROR "${markdown}: a part opened with ${open} is never closed")
    endif()
    string(SUBSTRING "${md}" 0 ${end} part)
    string(APPEND marked "\n${part}")
    math(EXPR end "${end} + ${close_length}")
    string(SUBSTRING "${md}" ${end} -1 md)
    string(FIND "${md}" "${open}" start)
endwhile()
if(marked STREQUAL "")
    message(FATAL_ERROR "${markdown}: no part is marked for README.txt")
endif()

# A heading's text with a line of CHARACTER under it.
function(underline title character out)
    string(LENGTH "${title}" length)
    string(REPEAT "${character}" ${length} rule)
    set(${out} "${title}\n${rule}" PARENT_SCOPE)
endfunction()

# Line by line (not as a CMake list: the lines hold ";" and brackets).
# Each line goes to README.txt, or, inside a fold, to the fold's text.
set(readme "")
set(answered "")
set(fold "")
set(in_fold FALSE)
set(folds 0)
set(code "")  # "" outside a code block, else "code" or "mermaid"
string(APPEND marked "\n")
while(NOT marked STREQUAL "")
    string(FIND "${marked}" "\n" line_end)
    string(SUBSTRING "${marked}" 0 ${line_end} line)
    math(EXPR line_end "${line_end} + 1")
    string(SUBSTRING "${marked}" ${line_end} -1 marked)
    set(keep TRUE)

    if(NOT code STREQUAL "")
        # Inside a code block: indented by 4, or left out if it is Mermaid.
        if(line MATCHES "^```")
            set(code "")
            set(keep FALSE)
        elseif(code STREQUAL "mermaid")
            set(keep FALSE)
        elseif(NOT line STREQUAL "")
            set(line "    ${line}")
        endif()
    elseif(line MATCHES "^```[ ]*mermaid")
        set(code "mermaid")
        set(keep FALSE)
    elseif(line MATCHES "^```")
        set(code "code")
        set(keep FALSE)
    elseif(line MATCHES "^<details><summary>(.*)</summary>$")
        if(in_fold)
            message(FATAL_ERROR "${markdown}: a fold inside a fold: ${line}")
        endif()
        set(in_fold TRUE)
        set(fold "")
        set(title "${CMAKE_MATCH_1}")
        string(REPLACE "**" "" title "${title}")
        set(keep FALSE)
    elseif(line MATCHES "^<details>" OR line MATCHES "<summary>")
        message(FATAL_ERROR "${markdown}: write a fold's first line as "
                            "<details><summary>TITLE</summary>, not: ${line}")
    elseif(line STREQUAL "</details>")
        if(NOT in_fold)
            message(FATAL_ERROR "${markdown}: </details> closes no fold")
        endif()
        set(in_fold FALSE)
        set(keep FALSE)
        string(REGEX REPLACE "^\n+" "" fold "${fold}")
        string(REGEX REPLACE "\n+$" "" fold "${fold}")
        # A fold that held only a Mermaid picture leaves nothing behind.
        if(NOT fold STREQUAL "")
            math(EXPR folds "${folds} + 1")
            underline("${folds}. ${title}" "-" heading)
            # Each part fills a screen of Notepad's (25 lines) at least, so
            # that the next part's answer is out of sight.
            string(REGEX REPLACE "\n\n\n+" "\n\n" fold "${fold}")
            string(REGEX MATCHALL "\n" breaks "${heading}\n\n${fold}\n")
            list(LENGTH breaks used)
            set(padding "")
            if(used LESS 25)
                math(EXPR missing "25 - ${used}")
                string(REPEAT "<<blank>>\n" ${missing} padding)
            endif()
            string(APPEND answered "\n\n${heading}\n\n${fold}\n${padding}")
            string(APPEND readme
                   "\n(The answer is in ${answers_name}, part ${folds}. Guess first.)\n\n")
        endif()
    elseif(line MATCHES "^<!--.*-->$")
        set(keep FALSE)
    elseif(line MATCHES "^(#+) +(.*)$")
        set(title "${CMAKE_MATCH_2}")
        string(REPLACE "**" "" title "${title}")
        if(CMAKE_MATCH_1 STREQUAL "#" OR CMAKE_MATCH_1 STREQUAL "##")
            underline("${title}" "=" line)
        else()
            underline("${title}" "-" line)
        endif()
    else()
        string(REPLACE "**" "" line "${line}")
        string(REPLACE "<br>" " " line "${line}")
        string(REGEX REPLACE "\\[([^]]*)\\]\\(([^)]*)\\)" "\\1 (\\2)" line "${line}")
    endif()

    if(keep)
        if(in_fold)
            string(APPEND fold "${line}\n")
        else()
            string(APPEND readme "${line}\n")
        endif()
    endif()
endwhile()
if(in_fold)
    message(FATAL_ERROR "${markdown}: a fold (${title}) is never closed with </details>")
endif()
if(NOT code STREQUAL "")
    message(FATAL_ERROR "${markdown}: a code block is never closed")
endif()

underline("swapdemo ${version}: the answers" "=" heading)
set(answered "${heading}

Each part below answers a question in README.txt, in the same order.
Write your guess down first, then read the part that answers it.
${answered}")

# Checks that the files read well in Notepad at 80 columns, then writes them.
string(REPEAT "[^\n]" 80 too_long)
foreach(file IN ITEMS text answers)
    if(file STREQUAL "text")
        set(content "${readme}")
    else()
        set(content "${answered}")
    endif()
    string(REGEX REPLACE "[ ]+\n" "\n" content "${content}")
    string(REGEX REPLACE "\n\n\n+" "\n\n" content "${content}")
    string(REGEX REPLACE "^\n+" "" content "${content}")
    string(REGEX REPLACE "\n+$" "" content "${content}")
    string(APPEND content "\n")
    string(REPLACE "<<blank>>" "" content "${content}")
    get_filename_component(name "${${file}}" NAME)
    if(content MATCHES "[^\n -~]")
        message(FATAL_ERROR "${markdown}: ${name} would hold a character that is not "
                            "ASCII, or a tab: \"${CMAKE_MATCH_0}\"")
    endif()
    if(content MATCHES "[^\n]*${too_long}[^\n]*")
        message(FATAL_ERROR "${markdown}: ${name} would have a line longer than "
                            "79 characters:\n${CMAKE_MATCH_0}")
    endif()
    if(content MATCHES "[^\n]*(<!--|</?(details|summary|br|a|b|i|p|code|div|span|img)[ >/])[^\n]*")
        message(FATAL_ERROR "${markdown}: ${name} would keep an HTML tag:\n${CMAKE_MATCH_0}")
    endif()
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${${file}} "${content}")
endforeach()
