# Writes a file made at configure time only when its text changes, so that
# nothing built from it is rebuilt at each configure. Unlike file(CONFIGURE)
# and file(GENERATE), it writes the text as it is: a student's main.cpp may
# hold @NAME@, #cmakedefine or $<.
function(write_if_changed path text)
    file(WRITE ${path}.new "${text}")
    file(COPY_FILE ${path}.new ${path} ONLY_IF_DIFFERENT)
    file(REMOVE ${path}.new)
endfunction()
