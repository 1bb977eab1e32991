// Keeps a Wine prefix's desktop in use for as long as the prefix's server runs.
//
// Wine starts the desktop process (explorer.exe /desktop) on demand, from the first program that
// needs a desktop, and hands it that program's standard error; the server closes the desktop a
// second after the only programs left on it are the desktop process itself. Started from inside
// a test, the desktop process holds the test's output pipe open for as long as other programs
// keep the desktop in use, and the test runner waits for that pipe. The prefix's set-up
// (scripts/setup-prefix.sh) starts this program detached from every pipe: it brings the desktop
// up with standard streams that lead nowhere and stays on it, so the desktop is never closed and
// never started again from a test. It ends with the server (wineserver -k).
//
// It writes "ready" once the desktop is up (GetDesktopWindow starts the desktop process and
// waits until it is ready); the set-up waits for that line.

#include <windows.h>

#include <cstdio>

int main()
{
    if(!GetDesktopWindow())
    {
        std::fprintf(stderr, "error: no desktop window (%lu)\n", GetLastError());
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
