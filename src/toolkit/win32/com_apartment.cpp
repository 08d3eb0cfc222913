#include "toolkit/win32/com_apartment.h"

#include "toolkit/win32/wide.h"

#include <windows.h>

#include <cstdio>
#include <objbase.h>
#include <shobjidl.h>

namespace qf::win32 {

namespace {

std::string with_result(char const* text, HRESULT result)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::string(text) + " (" + code + ")";
}

} // namespace

Result<void> enter_single_threaded_apartment()
{
    // S_FALSE: this thread is in a single-threaded apartment already; the call is counted all the
    // same and the apartment stays until the process ends.
    HRESULT const result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(result))
        return make_error(with_result("cannot enter a single-threaded COM apartment on the main thread", result));
    return {};
}

Result<void> set_application_user_model_id(std::string_view id)
{
    HRESULT const result = SetCurrentProcessExplicitAppUserModelID(to_wide(id).c_str());
    if (FAILED(result))
        return make_error(with_result("cannot set the application user model id", result));
    return {};
}

} // namespace qf::win32
