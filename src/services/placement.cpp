#include "services/placement.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace qf {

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
    if (auto* existing = find(label)) {
        *existing = record;
        return;
    }
    m_entries.emplace_back(std::string(label), record);
}

std::string write_placements(PlacementCache::Entries const& entries)
{
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    for (auto const& [label, r] : entries) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["width"] = r.width;
        entry["height"] = r.height;
        entry["x"] = r.x;
        entry["y"] = r.y;
        entry["prev_x"] = r.prev_x;
        entry["prev_y"] = r.prev_y;
        entry["maximized"] = r.maximized;
        entry["visible"] = r.visible;
        entry["decorated"] = r.decorated;
        entry["fullscreen"] = r.fullscreen;
        root[label] = std::move(entry);
    }
    return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

template <class T> bool read_integer(nlohmann::json const& value, T& out)
{
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(v);
        return true;
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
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
    bool ok = true;
    auto member = [&](char const* name) -> nlohmann::json const* {
        auto it = entry.find(name);
        if (it == entry.end()) {
            ok = false;
            return nullptr;
        }
        return &*it;
    };
    auto integer = [&](char const* name, auto& field) {
        if (auto const* v = member(name); v && !read_integer(*v, field))
            ok = false;
    };
    auto flag = [&](char const* name, bool& field) {
        if (auto const* v = member(name); v && !read_flag(*v, field))
            ok = false;
    };
    integer("width", r.width);
    integer("height", r.height);
    integer("x", r.x);
    integer("y", r.y);
    integer("prev_x", r.prev_x);
    integer("prev_y", r.prev_y);
    flag("maximized", r.maximized);
    flag("visible", r.visible);
    flag("decorated", r.decorated);
    flag("fullscreen", r.fullscreen);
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
            seen.resize(static_cast<std::size_t>(depth) + 1);
            seen[static_cast<std::size_t>(depth)].clear();
            return depth <= 1;
        case Event::key: {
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
    for (auto const& [label, value] : root.items()) {
        auto record = read_record(value);
        if (!record)
            return std::nullopt;
        entries.emplace_back(label, *record);
    }
    return entries;
}

} // namespace qf
