/*
 * Maps the shell's folder kinds to Windows known folders and checks that a folder can really be
 * used. The check creates the folder, confirms that the path is a directory, then opens a scratch
 * file in it; the first step that fails decides the error text.
 */
#include "toolkit/win32/known_folder_resolver.h"

#include "toolkit/win32/known_folders.h"
#include "toolkit/win32/system_error.h"
#include "toolkit/win32/wide.h"

#include <windows.h>

namespace qf::win32 {

namespace {

Error folder_error(char const* what, std::filesystem::path const& folder, DWORD code)
{
    return Error { std::string(what) + " '" + to_utf8(folder.native()) + "': " + system_reason(code) };
}

} // namespace

Result<std::filesystem::path> KnownFolderResolver::user_folder(UserFolder folder) const
{
    switch (folder) {
    case UserFolder::Config:
        return known_folder(KnownFolder::RoamingAppData);
    case UserFolder::Data:
    case UserFolder::Cache:
        return known_folder(KnownFolder::LocalAppData);
    case UserFolder::Download:
        return known_folder(KnownFolder::Downloads);
    }
    return make_error("unknown user folder");
}

Result<void> KnownFolderResolver::ensure_writable_folder(std::filesystem::path const& folder) const
{
    std::error_code error;
    // The error_code overload reports failure without a filesystem exception; the attributes read
    // next decide the outcome, so a folder that already exists passes.
    std::filesystem::create_directories(folder, error);
    DWORD const attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return std::unexpected(folder_error("cannot create the folder", folder, GetLastError()));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return make_error("cannot use the folder '" + to_utf8(folder.native()) + "': it is not a folder");
    // Access rights on Windows are too many to reason about: trying to write is the one sure test.
    auto const scratch = folder / (L".write-check-" + std::to_wstring(GetCurrentProcessId()));
    // The process id in the name keeps two running processes from colliding on the file, and
    // CREATE_ALWAYS replaces a leftover of the same name. Delete-on-close makes CloseHandle remove
    // the file, so a successful check leaves nothing behind.
    HANDLE const file = CreateFileW(scratch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::unexpected(folder_error("cannot write into the folder", folder, GetLastError()));
    CloseHandle(file);
    return {};
}

} // namespace qf::win32
