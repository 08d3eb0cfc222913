#pragma once

// One permission question on screen at a time. A page that asks a thousand times in a row must not
// pile up a thousand dialogs: requests that arrive while a question shows wait, those for the same
// origin and kind take its answer, and the others are asked in turn. Main thread only.

#include "toolkit/site_permissions.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct PermissionQuestion {
    std::string origin;
    SitePermission kind { SitePermission::Microphone };
    friend bool operator==(PermissionQuestion const&, PermissionQuestion const&) = default;
};

class PermissionPromptQueue {
public:
    // Names one waiting request of the backend's.
    using Ticket = std::uint64_t;

    enum class Added : unsigned char {
        AskNow, // nothing was showing: the backend shows this question now
        Waits, // it is answered with a question already showing or queued
        Refused, // too many requests wait: refuse this one at once, without remembering
    };

    explicit PermissionPromptQueue(std::size_t max_waiting = 256)
        : m_max_waiting(max_waiting)
    {
    }

    [[nodiscard]] Added add(PermissionQuestion, Ticket);

    struct Settled {
        std::vector<Ticket> tickets; // every request that takes the answer given
        std::optional<PermissionQuestion> next; // the question to show now, if any waits
    };
    // The question showing was answered (or dismissed). Nothing when none was showing.
    [[nodiscard]] Settled settle();

    [[nodiscard]] std::optional<PermissionQuestion> current() const;
    // Every request still waiting, the showing one's included; the queue is empty after.
    [[nodiscard]] std::vector<Ticket> drain();

private:
    struct Group {
        PermissionQuestion question;
        std::vector<Ticket> tickets;
    };
    std::size_t m_max_waiting;
    std::size_t m_waiting { 0 };
    std::deque<Group> m_groups; // the front one shows
};

} // namespace qf
