/*
 * Holds the placement records in a small ordered list and converts that list to and from JSON
 * text. Writing puts out every field of every record in a fixed order. Reading first filters the
 * text through a parser callback, then checks each record member by member, and one bad record
 * makes the whole text unusable. Both directions take the member names from the same constants, so
 * they cannot drift apart in spelling.
 */
#include "services/placement.h"

#include "services/window_state_names.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace qf {

// The pointer leads into the vector. A later put of a new label may reallocate it, so use the
// pointer before adding entries and do not store it.
PlacementRecord* PlacementCache::find(std::string_view label)
{
    for (auto& [key, record] : m_entries) {
        if (key == label)
            return &record;
    }
    return nullptr;
}

void PlacementCache::put(std::string_view label, PlacementRecord const& record)
{
    // Overwriting in place keeps each label unique and leaves its position in the list unchanged.
    if (auto* existing = find(label)) {
        *existing = record;
        return;
    }
    m_entries.emplace_back(std::string(label), record);
}

std::optional<Size> restored_size(PlacementRecord const& r)
{
    if (r.width == 0 || r.height == 0)
        return std::nullopt;
    // Each side is capped by itself, without keeping the aspect ratio: 40000 by 600 becomes 32767
    // by 600.
    return Size { std::min(r.width, max_restored_extent), std::min(r.height, max_restored_extent) };
}

std::string write_placements(PlacementCache::Entries const& entries)
{
    // The ordered variant keeps members in the order they are assigned; the plain json type would
    // sort them by name.
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    for (auto const& [label, r] : entries) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry[std::string(placement_width_member)] = r.width;
        entry[std::string(placement_height_member)] = r.height;
        entry[std::string(placement_x_member)] = r.x;
        entry[std::string(placement_y_member)] = r.y;
        entry[std::string(placement_prev_x_member)] = r.prev_x;
        entry[std::string(placement_prev_y_member)] = r.prev_y;
        entry[std::string(placement_maximized_member)] = r.maximized;
        entry[std::string(placement_visible_member)] = r.visible;
        entry[std::string(placement_decorated_member)] = r.decorated;
        entry[std::string(placement_fullscreen_member)] = r.fullscreen;
        root[label] = std::move(entry);
    }
    // With the replace handler, a label holding invalid UTF-8 is written with replacement
    // characters; the default handler would throw.
    return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Stores a JSON integer only if it fits T, and leaves out untouched otherwise. For a 32-bit signed
// field, 3000000000 exceeds 2147483647 and is refused. A floating-point number such as 1.0 is
// refused too.
template <class T> bool read_integer(nlohmann::json const& value, T& out)
{
    // Unsigned comes first because is_number_integer is also true for unsigned values, and a very
    // large one would not survive the signed read below.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(v);
        return true;
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        // Both limits of a 32-bit T fit in 64 bits, so the comparison is exact: -5 for an unsigned
        // field falls below 0 and fails.
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min())
            || v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(v);
        return true;
    }
    return false;
}

bool read_flag(nlohmann::json const& value, bool& out)
{
    if (!value.is_boolean())
        return false;
    out = value.get<bool>();
    return true;
}

std::optional<PlacementRecord> read_record(nlohmann::json const& entry)
{
    if (!entry.is_object())
        return std::nullopt;
    PlacementRecord r;
    // Shared by the lambdas below: any missing or unreadable member clears it, and the half-filled
    // record is then discarded.
    bool ok = true;
    auto member = [&](std::string_view name) -> nlohmann::json const* {
        auto it = entry.find(std::string(name));
        if (it == entry.end()) {
            ok = false;
            return nullptr;
        }
        return &*it;
    };
    auto integer = [&](std::string_view name, auto& field) {
        // A null pointer needs no handling here, since member has already cleared ok.
        if (auto const* v = member(name); v && !read_integer(*v, field))
            ok = false;
    };
    auto flag = [&](std::string_view name, bool& field) {
        if (auto const* v = member(name); v && !read_flag(*v, field))
            ok = false;
    };
    integer(placement_width_member, r.width);
    integer(placement_height_member, r.height);
    integer(placement_x_member, r.x);
    integer(placement_y_member, r.y);
    integer(placement_prev_x_member, r.prev_x);
    integer(placement_prev_y_member, r.prev_y);
    flag(placement_maximized_member, r.maximized);
    flag(placement_visible_member, r.visible);
    flag(placement_decorated_member, r.decorated);
    flag(placement_fullscreen_member, r.fullscreen);
    if (!ok)
        return std::nullopt;
    return r;
}

} // namespace

std::optional<PlacementCache::Entries> read_placements(std::string_view text)
{
    // The reader rejects repeated member names and keeps nothing deeper than the records, so a
    // hostile file can neither smuggle a second value past the check nor build a deep tree.
    bool repeated = false;
    std::vector<std::set<std::string>> seen;
    auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
        case Event::object_start:
            // One set of names per open object, indexed by depth. Clearing the slot lets two
            // records each have an "x" while a second "x" within one record is caught.
            seen.resize(static_cast<std::size_t>(depth) + 1);
            seen[static_cast<std::size_t>(depth)].clear();
            return depth <= 1;
        case Event::key: {
            // A key is reported one level deeper than the start of its object: the root starts at
            // depth 0 and its keys arrive at depth 1, hence the subtraction.
            auto index = static_cast<std::size_t>(depth - 1);
            if (index < seen.size() && !seen[index].insert(parsed.get<std::string>()).second)
                repeated = true;
            return true;
        }
        case Event::array_start:
            return depth <= 1;
        default:
            return true;
        }
    };
    auto root = nlohmann::json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
    if (root.is_discarded() || repeated || !root.is_object())
        return std::nullopt;
    PlacementCache::Entries entries;
    // The plain json type iterates in sorted label order, so the entries come back sorted and not
    // in file order.
    for (auto const& [label, value] : root.items()) {
        auto record = read_record(value);
        if (!record)
            return std::nullopt;
        entries.emplace_back(label, *record);
    }
    return entries;
}

} // namespace qf
