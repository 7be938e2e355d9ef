// The part of the Windows console API that swapdemo uses, for systems
// that do not have it. Windows builds use the toolchain's own header.
#pragma once

// Sets the title of the terminal that standard output is connected to.
// Returns nonzero on success and zero when standard output is not a
// terminal or the title cannot be written.
int SetConsoleTitleA(const char* title);
