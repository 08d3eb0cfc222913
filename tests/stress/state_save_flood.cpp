// Writes the window-state file over and over with changing content, the way the service saves it,
// until it is killed; or, with --check, tells whether the file there is a whole, readable one; or,
// with --watch, reads the file as fast as it can for a while and fails at the first read that is
// not a whole state file.
// One stress test kills the writer at random moments and then checks the file each time; another
// runs two writers on the same file at once while a watcher reads it.
//
//   state-save-flood FOLDER                  save in a loop; prints "saving" once the first save is done
//   state-save-flood --check FOLDER          exit 0 when FOLDER/.window-state.json reads as a state file
//   state-save-flood --watch FOLDER SECONDS  exit 0 when every read for SECONDS was a whole state file

#include "services/placement.h"
#include "services/window_state_names.h"
#include "toolkit/atomic_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

namespace {

int check(std::filesystem::path const& folder)
{
    std::ifstream in(folder / qf::window_state_file_name, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "no state file in %s\n", folder.c_str());
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto entries = qf::read_placements(text.str());
    if (!entries || entries->empty()) {
        std::fprintf(stderr, "the state file does not read (%zu bytes)\n", text.str().size());
        return 1;
    }
    return 0;
}

int watch(std::filesystem::path const& folder, double seconds)
{
    auto const until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    unsigned long reads = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (int const status = check(folder); status != 0) {
            std::fprintf(stderr, "read %lu of the state file was not whole\n", reads + 1);
            return status;
        }
        ++reads;
    }
    std::printf("%lu reads, all whole\n", reads);
    return 0;
}

int flood(std::filesystem::path const& folder)
{
    std::mt19937 random { std::random_device {}() };
    std::uniform_int_distribution<std::int32_t> coordinate { -4000, 4000 };
    std::uniform_int_distribution<std::uint32_t> extent { 1, 5000 };
    // From one entry to a few hundred, so the file grows and shrinks between saves.
    std::uniform_int_distribution<int> labels { 0, 300 };
    auto const path = folder / qf::window_state_file_name;
    for (unsigned long round = 0;; ++round) {
        qf::PlacementCache::Entries entries;
        int const count = labels(random);
        for (int i = 0; i <= count; ++i) {
            qf::PlacementRecord r;
            r.width = extent(random);
            r.height = extent(random);
            r.x = coordinate(random);
            r.y = coordinate(random);
            r.prev_x = coordinate(random);
            r.prev_y = coordinate(random);
            r.maximized = (random() & 1) != 0;
            r.fullscreen = (random() & 2) != 0;
            entries.emplace_back(i == 0 ? std::string("main") : "window-" + std::to_string(i), r);
        }
        if (auto saved = qf::write_file_atomically(path, qf::write_placements(entries)); !saved) {
            std::fprintf(stderr, "save failed: %s\n", saved.error().message.c_str());
            return 1;
        }
        if (round == 0) {
            std::puts("saving");
            std::fflush(stdout);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--check")
        return check(argv[2]);
    if (argc == 4 && std::string_view(argv[1]) == "--watch")
        return watch(argv[2], std::strtod(argv[3], nullptr));
    if (argc == 2)
        return flood(argv[1]);
    std::fprintf(stderr, "usage: state-save-flood FOLDER | --check FOLDER | --watch FOLDER SECONDS\n");
    return 2;
}
