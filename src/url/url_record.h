#pragma once

// The URL record of the standard in the shape the parser works on: each component in its own
// string. Internal to the library; Url holds the serialized form.

#include "url/url.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qf::url::detail {

struct UrlRecord {
    std::string scheme;
    std::string username;
    std::string password;
    std::string host; // serialized; meaningful when host_type is not None
    HostType host_type { HostType::None };
    std::optional<std::uint16_t> port;
    // A path list is kept serialized: every segment is preceded by "/", so the list « » is "" and
    // « "" » is "/". Segments never contain "/", which makes the last one easy to remove. An opaque
    // path is the string itself.
    std::string path;
    bool opaque_path { false };
    std::string query;
    bool has_query { false };
    std::string fragment;
    bool has_fragment { false };

    void clear()
    {
        scheme.clear();
        username.clear();
        password.clear();
        host.clear();
        host_type = HostType::None;
        port.reset();
        path.clear();
        opaque_path = false;
        query.clear();
        has_query = false;
        fragment.clear();
        has_fragment = false;
    }

    [[nodiscard]] bool includes_credentials() const { return !username.empty() || !password.empty(); }
    [[nodiscard]] bool cannot_have_username_password_port() const
    {
        return host_type == HostType::None || host_type == HostType::Empty || scheme == "file";
    }
};

} // namespace qf::url::detail
