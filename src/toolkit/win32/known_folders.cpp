/*
 * Maps each KnownFolder to a shell folder id and an error text, then asks the shell for that
 * folder's path and returns a copy of it.
 */
#include "toolkit/win32/known_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace qf::win32 {

Result<std::filesystem::path> known_folder(KnownFolder folder)
{
    struct Known {
        KNOWNFOLDERID const& id;
        char const* unknown;
    };
    Known const known = [folder]() -> Known {
        switch (folder) {
        case KnownFolder::RoamingAppData:
            return { FOLDERID_RoamingAppData, "the roaming application data folder is unknown" };
        case KnownFolder::LocalAppData:
            return { FOLDERID_LocalAppData, "the local application data folder is unknown" };
        case KnownFolder::Downloads:
            break;
        }
        // Downloads breaks out of the switch to here, so the lambda returns on every path.
        return { FOLDERID_Downloads, "the downloads folder is unknown" };
    }();
    PWSTR path = nullptr;
    HRESULT const result = SHGetKnownFolderPath(known.id, KF_FLAG_DEFAULT, nullptr, &path);
    if (FAILED(result) || path == nullptr) {
        // The buffer is the caller's to free even after a failed call; null is accepted.
        CoTaskMemFree(path);
        return make_error(known.unknown);
    }
    std::filesystem::path out(path);
    CoTaskMemFree(path);
    return out;
}

} // namespace qf::win32
