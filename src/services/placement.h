#pragma once

// What the window-state service remembers of one window, and the selection of parts that an
// operation reads or applies. Positions and sizes are physical pixels.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qf {

struct PlacementRecord {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t prev_x { 0 };
    std::int32_t prev_y { 0 };
    bool maximized { false };
    bool visible { true };
    bool decorated { true };
    bool fullscreen { false };
    friend bool operator==(PlacementRecord const&, PlacementRecord const&) = default;
};

// A record equal to the default counts as no saved placement.
[[nodiscard]] inline bool is_default(PlacementRecord const& record)
{
    return record == PlacementRecord {};
}

struct PlacementFlags {
    std::uint32_t bits { 0 };

    static constexpr std::uint32_t size = 1;
    static constexpr std::uint32_t position = 2;
    static constexpr std::uint32_t maximized = 4;
    static constexpr std::uint32_t visible = 8;
    static constexpr std::uint32_t decorations = 16;
    static constexpr std::uint32_t fullscreen = 32;
    static constexpr std::uint32_t all = 63;

    [[nodiscard]] bool has(std::uint32_t part) const { return (bits & part) != 0; }
    [[nodiscard]] static constexpr bool is_valid(std::uint64_t value) { return value <= all; }
};

// Window label → record, in insertion order, guarded by one lock. Entries are never removed.
class PlacementCache {
public:
    using Entries = std::vector<std::pair<std::string, PlacementRecord>>;

    [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }

    // The caller holds lock().
    [[nodiscard]] PlacementRecord* find(std::string_view label);
    void put(std::string_view label, PlacementRecord const&);
    [[nodiscard]] Entries& entries() { return m_entries; }

private:
    std::mutex m_mutex;
    Entries m_entries;
};

// Held by a restore from start to end; the move and resize handlers only try it, so the changes a
// restore makes are never taken for the user's own.
class RestoreGuard {
public:
    [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock(m_mutex); }
    [[nodiscard]] bool is_free()
    {
        std::unique_lock attempt(m_mutex, std::try_to_lock);
        return attempt.owns_lock();
    }

private:
    std::mutex m_mutex;
};

// The window-state file: one JSON object of label → record with exactly the ten members.
[[nodiscard]] std::string write_placements(PlacementCache::Entries const&);
// Nothing when the text is unusable: a syntax error, a missing or repeated member, a value of the
// wrong type or out of its field's range. Members other than the ten are skipped.
[[nodiscard]] std::optional<PlacementCache::Entries> read_placements(std::string_view text);

} // namespace qf
