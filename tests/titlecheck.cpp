// Test helper: runs a program in this process's console, waits for it, and
// checks the console title it leaves behind.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: titlecheck PROGRAM EXPECTED-TITLE\n");
        return 2;
    }
    // The child shares this process's console, so its title outlives the child.
    if (GetConsoleWindow() == nullptr && !AllocConsole()) {
        std::fprintf(stderr, "titlecheck: no console could be allocated\n");
        return 2;
    }
    SetConsoleTitleA("titlecheck");

    std::string command = std::string("\"") + argv[1] + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(argv[1], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &child)) {
        std::fprintf(stderr, "titlecheck: cannot start %s (error %lu)\n", argv[1], GetLastError());
        return 2;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);

    char title[256] = {};
    GetConsoleTitleA(title, sizeof title);
    std::printf("exit status %lu, console title \"%s\"\n", status, title);
    return status == 0 && std::strcmp(title, argv[2]) == 0 ? 0 : 1;
}
