/* The yardstick of the Windows hand-off benchmark: a Win32 program that does nothing. */
#include <windows.h>

int main(void)
{
    return GetCurrentProcessId() == 0;
}
