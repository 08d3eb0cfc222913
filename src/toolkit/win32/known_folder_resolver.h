#pragma once

// The user's folders on Windows: the roaming application data folder for settings, the local one
// for the web profile and caches.

#include "toolkit/platform/folder_resolver.h"

namespace qf::win32 {

class KnownFolderResolver final : public FolderResolver {
public:
    // Config is FOLDERID_RoamingAppData; Data and Cache are FOLDERID_LocalAppData. An error when the
    // system has no such folder for this user.
    [[nodiscard]] Result<std::filesystem::path> user_folder(UserFolder) const override;
    // Creates the folder with its parents (the user's own folders inherit their parent's access,
    // which is the user's alone under the profile) and writes a scratch file to prove access.
    [[nodiscard]] Result<void> ensure_writable_folder(std::filesystem::path const&) const override;
};

} // namespace qf::win32
