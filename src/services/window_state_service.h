#pragma once

// Remembers where and how each window was shown and brings it back that way at the next start.
// The cache follows moves and resizes in memory; the file is written once, when the loop ends,
// or on request by the save command.
//
// Main thread only: the hooks run there, and the two window commands hand their work to it, so
// the cache needs no lock and a worker never waits while holding one.

#include "services/placement.h"
#include "services/window_state_names.h"
#include "toolkit/result.h"
#include "toolkit/service.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace qf {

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
    void load_placements();
    // Applies the cached placement of the window's label, or records the current one.
    [[nodiscard]] Result<void> restore_placement(Window&, PlacementFlags);
    // Captures every open window that has an entry and writes the whole cache.
    [[nodiscard]] Result<void> save_placements(App&, PlacementFlags);

    [[nodiscard]] PlacementCache& cache() { return m_cache; }

private:
    StateFolderResolver m_resolve_folder;
    PlacementCache m_cache;
    // Set while a restore runs: the moves and resizes it causes are not the user's, and the
    // handlers record nothing for them.
    bool m_restoring { false };
};

// Which size and position a capture takes.
enum class CapturedGeometry {
    // Only those of a window that is neither maximized nor minimized, so that a restore can put
    // the window back at its normal place before maximizing it (the capture at close and at save).
    Normal,
    // Whatever the window has now (the first record of a window that had none).
    Current,
};

// Reads the window's current placement into the record; the first failed query ends it, and
// fields already written stay written. A zero width or height is never stored.
[[nodiscard]] Result<void> capture_placement(
    Window&, PlacementRecord&, PlacementFlags, CapturedGeometry = CapturedGeometry::Normal);

} // namespace qf
