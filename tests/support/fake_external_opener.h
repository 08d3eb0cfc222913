#pragma once

// An external opener that opens nothing: it records each request and answers it at once with
// the outcome the test chose.

#include "toolkit/platform/external_opener.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qf::testing {

class FakeExternalOpener final : public ExternalOpener {
public:
    struct Reveal {
        std::string folder;
        std::vector<std::string> items;
        friend bool operator==(Reveal const&, Reveal const&) = default;
    };

    // When set, every request fails with this text.
    std::optional<std::string> fail_with;
    // Each open as "open <target>" or "with <program> <argument>", in order.
    std::vector<std::string> opened;
    std::vector<Reveal> revealed;

    void open(std::string target, OpenDone done) override { answer("open " + target, std::move(done)); }

    void open_with(std::string program, std::string argument, OpenDone done) override
    {
        answer("with " + program + " " + argument, std::move(done));
    }

    Result<void> reveal(std::string const& folder, std::vector<std::string> const& items) override
    {
        std::scoped_lock lock(m_mutex);
        if (fail_with)
            return make_error(*fail_with);
        revealed.push_back({ folder, items });
        return {};
    }

private:
    void answer(std::string request, OpenDone done)
    {
        Result<void> outcome;
        {
            std::scoped_lock lock(m_mutex);
            opened.push_back(std::move(request));
            if (fail_with)
                outcome = make_error(*fail_with);
        }
        if (done)
            done(std::move(outcome));
    }

    std::mutex m_mutex;
};

} // namespace qf::testing
