// The window-state file at exit: save_placements with the main window's entry (text, temporary
// file, fsync, rename) into a fresh folder, and reading that file back. The save runs once per
// shell exit; it must stay well under 5 ms on an ordinary disk.

#include "services/window_state_service.h"
#include "toolkit/app.h"
#include "toolkit/atomic_file.h"
#include "toolkit/platform/platform.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// No window system: the save finds no open window and writes what the close captured.
class IdlePlatform final : public qf::Platform {
public:
    qf::Result<void> init() override { return {}; }
    void run(std::function<void()> on_ready) override { on_ready(); }
    void quit() override { }
    // False tells the caller that the task was not taken; it is dropped and will not run.
    bool post(std::function<void()>) override { return false; }
    qf::Result<std::unique_ptr<qf::Window>> create_window(qf::WindowOptions const&, qf::WindowEventSink&) override
    {
        return qf::make_error("no windows in a benchmark");
    }
    void emit_to_pages(qf::Window&, std::string_view, std::string_view) override { }
};

std::filesystem::path fresh_folder()
{
    // The process id keeps two simultaneous runs out of each other's folder, and leftovers under
    // the same id are removed. The folder itself is not created here, so a caller that writes into
    // it directly must create it first.
    auto folder = std::filesystem::temp_directory_path() / ("qf-window-state-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    return folder;
}

qf::PlacementRecord normal_record()
{
    // The previous position differs from the current one, so all six numbers set here are distinct
    // in the record.
    qf::PlacementRecord r;
    r.width = 1280;
    r.height = 840;
    r.x = 160;
    r.y = 90;
    r.prev_x = 120;
    r.prev_y = 60;
    return r;
}

void BM_save_at_exit(benchmark::State& state)
{
    auto const folder = fresh_folder();
    auto service
        = std::make_unique<qf::WindowStateService>([folder]() -> qf::Result<std::filesystem::path> { return folder; });
    // The raw pointer is taken before ownership moves into the builder, because the service is
    // still needed for the measured call. It must not be used once its owner is gone.
    auto* window_state = service.get();
    qf::Builder builder(std::make_unique<IdlePlatform>());
    builder.register_service(std::move(service));
    auto app = builder.build(qf::Bundle {}, { "quillfen" });
    if (!app) {
        state.SkipWithError(app.error().message.c_str());
        return;
    }
    // With no window to query, this cached entry is what gives the save something to write; it
    // goes in once, outside the timed loop.
    window_state->cache().put("main", normal_record());
    for (auto _ : state) {
        auto saved = window_state->save_placements(**app, qf::PlacementFlags { qf::PlacementFlags::all });
        if (!saved) {
            state.SkipWithError(saved.error().message.c_str());
            // Leaves the loop instead of returning, so the folder is still removed below.
            break;
        }
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_save_at_exit)->Unit(benchmark::kMicrosecond);

void BM_read_state_file(benchmark::State& state)
{
    auto const folder = fresh_folder();
    std::filesystem::create_directories(folder);
    auto const path = folder / qf::window_state_file_name;
    qf::PlacementCache::Entries entries { { "main", normal_record() } };
    // The file is produced by the same writer the service's format uses, and only once, so the
    // loop measures opening, reading and parsing but not writing.
    if (auto written = qf::write_file_atomically(path, qf::write_placements(entries)); !written) {
        state.SkipWithError(written.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        // The stream is opened anew in each iteration; one that had reached its end would deliver
        // no text the second time.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        auto read = qf::read_placements(text.str());
        benchmark::DoNotOptimize(read);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_read_state_file)->Unit(benchmark::kMicrosecond);

} // namespace
