#pragma once

#include <cstdint>

namespace qf {

// Physical (device) pixels unless a name says logical.
struct Position {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    friend bool operator==(Position, Position) = default;
};

struct Size {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    friend bool operator==(Size, Size) = default;
};

struct LogicalSize {
    double width { 0 };
    double height { 0 };
};

// A monitor's full bounds in physical pixels.
struct Monitor {
    Position position;
    Size size;
    double scale_factor { 1.0 };
};

} // namespace qf
