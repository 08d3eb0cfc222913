#pragma once

// Remembers where and how each window was shown and brings it back that way at the next start.
// The cache follows moves and resizes in memory; the file is written once, when the loop ends,
// or on request by the save command.

#include "services/placement.h"
#include "toolkit/result.h"
#include "toolkit/service.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace qf {

inline constexpr std::string_view window_state_service_name = "window-state";
inline constexpr std::string_view window_state_file_name = ".window-state.json";
inline constexpr std::string_view invalid_flags_prefix = "Invalid state flags bits: ";
inline constexpr std::string_view window_not_found_prefix = "Couldn't find window with label: ";

// Resolves the folder that holds the state file (the user's configuration folder joined with the
// application identifier).
using StateFolderResolver = std::function<Result<std::filesystem::path>()>;

class WindowStateService final : public Service {
public:
    explicit WindowStateService(StateFolderResolver);

    [[nodiscard]] std::string_view name() const override { return window_state_service_name; }
    [[nodiscard]] Result<void> start(App&) override;
    [[nodiscard]] std::optional<Result<nlohmann::json>> call(
        std::string_view command, nlohmann::json const& args, CommandContext const&) override;
    void on_window_created(App&, Window&) override;
    void on_window_event(App&, Window&, WindowEvent const&) override;
    void on_exit(App&) override;

    // Reads the file into the cache; any failure leaves the cache empty, silently.
    void loadPlacements();
    // Main thread. Applies the cached placement of the window's label, or records the current one.
    [[nodiscard]] Result<void> restorePlacement(Window&, PlacementFlags);
    // Main thread. Captures every open window that has an entry and writes the whole cache.
    [[nodiscard]] Result<void> savePlacements(App&, PlacementFlags);

    [[nodiscard]] PlacementCache& cache() { return m_cache; }

private:
    StateFolderResolver m_resolve_folder;
    PlacementCache m_cache;
    RestoreGuard m_restore_guard;
};

// Main thread. Reads the window's current placement into the record; the first failed query ends
// it, and fields already written stay written.
[[nodiscard]] Result<void> capturePlacement(Window&, PlacementRecord&, PlacementFlags);

// Writes the text next to the file and renames it over, so a crash or a full disk during a save
// leaves the previous file whole.
[[nodiscard]] Result<void> write_file_atomically(std::filesystem::path const&, std::string_view text);

} // namespace qf
