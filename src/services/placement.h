#pragma once

// What the window-state service remembers of one window, and the selection of parts that an
// operation reads or applies. Positions and sizes are physical pixels.

#include "toolkit/geometry.h"

#include <cstdint>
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

// Window label → record, in insertion order. Entries are never removed. Main thread only, like
// every window it describes.
class PlacementCache {
public:
    using Entries = std::vector<std::pair<std::string, PlacementRecord>>;

    [[nodiscard]] PlacementRecord* find(std::string_view label);
    void put(std::string_view label, PlacementRecord const&);
    [[nodiscard]] Entries& entries() { return m_entries; }

private:
    Entries m_entries;
};

// Window systems refuse an empty window and many cannot make one larger than this; a saved size
// beyond it is taken as this, and the backend never sees a number it cannot convert.
inline constexpr std::uint32_t max_restored_extent = 32767;

// The inner size a restore applies for a saved record. Nothing when the record has a zero width or
// height (a resize handler may record one): the window keeps the size it was created with, and
// the rest of the placement still applies.
[[nodiscard]] std::optional<Size> restored_size(PlacementRecord const&);

// The window-state file: one JSON object of label → record with exactly the ten members.
[[nodiscard]] std::string write_placements(PlacementCache::Entries const&);
// Nothing when the text is unusable: a syntax error, a missing or repeated member, a value of the
// wrong type or out of its field's range. Members other than the ten are skipped.
[[nodiscard]] std::optional<PlacementCache::Entries> read_placements(std::string_view text);

} // namespace qf
