// What the Windows command-line tests (tests/cli_windows_test.cpp) need of
// another program beside sgihost.exe:
//
//   cli_helper hold FILE
//       opens FILE as a program that keeps a file to itself does (no
//       sharing), says "held" on standard output, and keeps it open until
//       its standard input ends
//   cli_helper interrupt FOLDER MARK DELAY PROGRAM [ARGS...]
//       runs PROGRAM in a console of its own, its standard input a pipe
//       that stays open (so a run that reads it waits), its standard output
//       and error FOLDER/.out and FOLDER/.err; once a file whose name holds
//       MARK is in FOLDER, and DELAY milliseconds after, sends the console
//       Ctrl-C, and prints "seen 1" (or "seen 0" when none came within
//       20 s) and "exit CODE" once PROGRAM has ended ("exit hung" when it
//       has not 20 s after the event, and is ended). (Wine sends no
//       Ctrl-Break from one program to another: GenerateConsoleCtrlEvent
//       fails with ERROR_INVALID_HANDLE.)
//   cli_helper console PROGRAM [ARGS...]
//       runs PROGRAM in a console of its own, its standard output and error
//       that console, and prints what the console then shows, line by
//       line, as UTF-8
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <wchar.h>

#include <string>

namespace {

int hold(const wchar_t* file) {
    HANDLE held = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        printf("cannot open: error %lu\n", GetLastError());
        return 1;
    }
    printf("held\n");
    fflush(stdout);
    char byte;
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &n, nullptr) && n > 0) {
    }
    CloseHandle(held);
    return 0;
}

// A console of this process's own. Wine's console host, busy starting
// consoles for other programs at once, now and then refuses one
// (ERROR_INVALID_FUNCTION): asked again, it gives it.
bool consoleOfItsOwn() {
    FreeConsole();
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (AllocConsole()) return true;
        Sleep(100);
    }
    return false;
}

bool markIn(const std::wstring& folder, const wchar_t* mark) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool seen = false;
    do seen = seen || wcsstr(found.cFileName, mark) != nullptr;
    while (!seen && FindNextFileW(search, &found));
    FindClose(search);
    return seen;
}

HANDLE inheritable(const std::wstring& path) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

int interrupt(const std::wstring& folder, const wchar_t* mark, DWORD delay, int argc, wchar_t** argv) {
    // A console of its own, which the program shares: the event goes to
    // every process of a console, and to no process outside one.
    if (!consoleOfItsOwn()) {
        printf("no console: error %lu\n", GetLastError());
        return 1;
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return 1;
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = readEnd;
    startup.hStdOutput = inheritable(folder + L"\\.out");
    startup.hStdError = inheritable(folder + L"\\.err");
    std::wstring commandLine;
    for (int i = 0; i < argc; ++i) commandLine += std::wstring(i ? L" " : L"") + L"\"" + argv[i] + L"\"";
    PROCESS_INFORMATION process;
    if (!CreateProcessW(argv[0], &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
                        &process)) {
        printf("cannot start: error %lu\n", GetLastError());
        return 1;
    }
    CloseHandle(readEnd);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    bool seen = false;
    for (int i = 0; i < 4000 && !seen; ++i) {
        seen = markIn(folder, mark);
        if (!seen) Sleep(5);
    }
    if (seen) Sleep(delay);
    // This process ignores the event it sends; the program is interrupted
    // as a user's Ctrl-C interrupts it.
    SetConsoleCtrlHandler(nullptr, TRUE);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        printf("cannot send the event: error %lu\n", GetLastError());
    const bool hung = WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0;
    if (hung) {
        TerminateProcess(process.hProcess, 255);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(writeEnd);
    if (hung) printf("seen %d\nexit hung\n", seen ? 1 : 0);
    else printf("seen %d\nexit %lu\n", seen ? 1 : 0, code);
    return 0;
}

// The console's characters from its first line to its cursor's.
int console(int argc, wchar_t** argv) {
    if (!consoleOfItsOwn()) {
        printf("no console: error %lu\n", GetLastError());
        return 1;
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = screen;
    startup.hStdError = screen;
    std::wstring commandLine;
    for (int i = 0; i < argc; ++i) commandLine += std::wstring(i ? L" " : L"") + L"\"" + argv[i] + L"\"";
    PROCESS_INFORMATION process;
    if (!CreateProcessW(argv[0], &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        printf("cannot start: error %lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, 20000);
    CONSOLE_SCREEN_BUFFER_INFO facts;
    if (!GetConsoleScreenBufferInfo(screen, &facts)) return 1;
    for (SHORT y = 0; y <= facts.dwCursorPosition.Y; ++y) {
        std::wstring line(static_cast<size_t>(facts.dwSize.X), L' ');
        DWORD n = 0;
        ReadConsoleOutputCharacterW(screen, &line[0], static_cast<DWORD>(line.size()), COORD{0, y}, &n);
        line.resize(n);
        while (!line.empty() && line.back() == L' ') line.pop_back();
        char text[4096];
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text,
                                              sizeof text, nullptr, nullptr);
        printf("%.*s\n", bytes, text);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // lines end with LF, as the tests read them
    if (argc == 3 && wcscmp(argv[1], L"hold") == 0) return hold(argv[2]);
    if (argc >= 6 && wcscmp(argv[1], L"interrupt") == 0)
        return interrupt(argv[2], argv[3], static_cast<DWORD>(_wtoi(argv[4])), argc - 5, argv + 5);
    if (argc >= 3 && wcscmp(argv[1], L"console") == 0) return console(argc - 2, argv + 2);
    fprintf(stderr,
            "usage: cli_helper hold FILE | interrupt FOLDER MARK DELAY PROGRAM [ARGS...] | console PROGRAM [ARGS...]\n");
    return 2;
}
