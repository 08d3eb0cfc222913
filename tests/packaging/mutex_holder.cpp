// Stands in for a running shell in the installer's tests: holds the named mutex given as the first
// argument (the shell's single-instance mutex) for the milliseconds given as the second, then ends.

#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, argv[1]);
    if (!mutex)
        return 1;
    // The test waits for this line before it starts the setup.
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
}
