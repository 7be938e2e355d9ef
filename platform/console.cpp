// POSIX stand-in for the Windows console: the terminal's title.
#include "windows.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

bool write_all(const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, text, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int SetConsoleTitleA(const char* title)
{
    if (title == nullptr || isatty(STDOUT_FILENO) == 0) {
        return 0;
    }
    // xterm's "set window title" control sequence: OSC 0 ; title BEL.
    const bool written = write_all("\033]0;") && write_all(title) && write_all("\a");
    return written ? 1 : 0;
}
