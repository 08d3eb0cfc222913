#pragma once

// A service that only has a name: it holds a service's place in the start order until the
// service's own implementation is registered there.

#include "toolkit/service.h"

#include <string>

namespace qf {

class PlaceholderService final : public Service {
public:
    explicit PlaceholderService(std::string name)
        : m_name(std::move(name))
    {
    }

    [[nodiscard]] std::string_view name() const override { return m_name; }

private:
    std::string m_name;
};

}  // namespace qf
