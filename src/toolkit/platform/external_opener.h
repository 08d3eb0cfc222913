#pragma once

// How the core hands addresses and paths to the desktop. A backend implements it; the opener
// service and the navigation policy are its only users.

#include "toolkit/result.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// Receives the outcome of one request, once, on the opener's own thread. A request still queued
// when the opener is destroyed is dropped together with its callback, which is never called.
using OpenDone = std::function<void(Result<void>)>;

// The error of reveal() for an item that cannot be named to the file manager, as pages see it on
// every platform.
[[nodiscard]] inline std::string convert_path_message(std::string_view path)
{
    return "Failed to convert path '" + std::string(path) + "' to ITEMIDLIST";
}

class ExternalOpener {
public:
    virtual ~ExternalOpener() = default;

    // Any thread; returns at once and never waits for the launched program. Opens an address or
    // a path with the user's default program for it; a folder opens in the file manager. The
    // outcome (no program for the scheme, no such file) goes to `done` when one is given.
    virtual void open(std::string target, OpenDone done) = 0;

    // Any thread; returns at once. Starts `program`, looked up in PATH and run without a shell,
    // with `argument` as its only argument. Failure to start goes to `done`.
    virtual void open_with(std::string program, std::string argument, OpenDone done) = 0;

    // Any thread; returns at once. Shows `folder` in the file manager with `items` (absolute paths
    // inside it) selected. Only an item that cannot be named to the file manager is an error;
    // what the file manager does with the request is not checked.
    [[nodiscard]] virtual Result<void> reveal(std::string const& folder, std::vector<std::string> const& items) = 0;
};

} // namespace qf
