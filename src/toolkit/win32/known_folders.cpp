#include "toolkit/win32/known_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace qf::win32 {

Result<std::filesystem::path> known_folder(KnownFolder folder)
{
    KNOWNFOLDERID const& id = folder == KnownFolder::RoamingAppData ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData;
    PWSTR path = nullptr;
    HRESULT const result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    if (FAILED(result) || path == nullptr) {
        CoTaskMemFree(path);
        return make_error(folder == KnownFolder::RoamingAppData ? "the roaming application data folder is unknown"
                                                                : "the local application data folder is unknown");
    }
    std::filesystem::path out(path);
    CoTaskMemFree(path);
    return out;
}

} // namespace qf::win32
