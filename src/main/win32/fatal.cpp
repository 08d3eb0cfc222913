#include "main/fatal.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace qf {

void fatal_stop(std::string_view message)
{
    // One write to the error handle, which a windowed process may not have; then the process ends
    // at once: TerminateProcess runs no exit hooks and no DLL clean-up, unlike ExitProcess.
    std::string line(message);
    line += '\n';
    HANDLE const error_output = GetStdHandle(STD_ERROR_HANDLE);
    if (error_output != nullptr && error_output != INVALID_HANDLE_VALUE) {
        char const* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            DWORD written = 0;
            DWORD const chunk = left > 0xFFFF ? 0xFFFF : static_cast<DWORD>(left);
            if (!WriteFile(error_output, data, chunk, &written, nullptr) || written == 0)
                break;
            data += written;
            left -= written;
        }
    }
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(fatal_exit_status));
    // TerminateProcess on the own process does not return; should it ever, end all the same.
    std::_Exit(fatal_exit_status);
}

} // namespace qf
