/*
 * Checks the queue that turns many permission requests into one question at a time. Requests come
 * in with a ticket; those with the same question are grouped, and settling the current question
 * returns its tickets together with the question to show next. The caller must act on the result
 * of adding: only AskNow means that a prompt has to be opened.
 */
#include "toolkit/permission_prompt_queue.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using Added = PermissionPromptQueue::Added;
using Tickets = std::vector<PermissionPromptQueue::Ticket>;

// Both questions share an origin and differ only in the kind, so the tests show that the kind
// alone separates them.
PermissionQuestion const mic { "https://quillfen.pro", SitePermission::Microphone };
PermissionQuestion const camera { "https://quillfen.pro", SitePermission::Camera };

TEST(PermissionPromptQueue, a_thousand_requests_of_one_kind_make_one_question)
{
    // The limit lies above the thousand requests, so none is refused and only the grouping is
    // tested.
    PermissionPromptQueue queue(2000);
    EXPECT_EQ(queue.add(mic, 0), Added::AskNow);
    for (PermissionPromptQueue::Ticket t = 1; t < 1000; ++t)
        ASSERT_EQ(queue.add(mic, t), Added::Waits);
    auto const settled = queue.settle();
    EXPECT_EQ(settled.tickets.size(), 1000u);
    EXPECT_EQ(settled.next, std::nullopt);
    EXPECT_EQ(queue.current(), std::nullopt);
}

TEST(PermissionPromptQueue, other_questions_wait_their_turn_in_order)
{
    PermissionPromptQueue queue;
    EXPECT_EQ(queue.add(mic, 1), Added::AskNow);
    EXPECT_EQ(queue.add(camera, 2), Added::Waits);
    EXPECT_EQ(queue.add(mic, 3), Added::Waits);
    EXPECT_EQ(queue.add(camera, 4), Added::Waits);
    EXPECT_EQ(queue.current(), mic);

    auto first = queue.settle();
    // Tickets 1 and 3 were not added one after the other; settling gathers every ticket of the
    // answered question and leaves those of the camera in place.
    EXPECT_EQ(first.tickets, (Tickets { 1, 3 }));
    EXPECT_EQ(first.next, camera);
    auto second = queue.settle();
    EXPECT_EQ(second.tickets, (Tickets { 2, 4 }));
    EXPECT_EQ(second.next, std::nullopt);
    // Empty again: the next request is asked at once.
    EXPECT_TRUE(queue.settle().tickets.empty());
    EXPECT_EQ(queue.add(camera, 5), Added::AskNow);
}

TEST(PermissionPromptQueue, beyond_the_limit_requests_are_refused_until_answered)
{
    PermissionPromptQueue queue(3);
    EXPECT_EQ(queue.add(mic, 1), Added::AskNow);
    EXPECT_EQ(queue.add(mic, 2), Added::Waits);
    EXPECT_EQ(queue.add(camera, 3), Added::Waits);
    // The limit counts tickets, not questions: two for the microphone and one for the camera fill
    // it. Joining the question already on screen does not help.
    EXPECT_EQ(queue.add(mic, 4), Added::Refused);
    EXPECT_EQ(queue.settle().tickets, (Tickets { 1, 2 }));
    // Settling freed two places, but the camera question is now current, so the microphone has to
    // wait behind it.
    EXPECT_EQ(queue.add(mic, 5), Added::Waits);
}

TEST(PermissionPromptQueue, drain_hands_back_every_waiting_request)
{
    PermissionPromptQueue queue;
    ASSERT_EQ(queue.add(mic, 1), Added::AskNow);
    ASSERT_EQ(queue.add(camera, 2), Added::Waits);
    EXPECT_EQ(queue.drain(), (Tickets { 1, 2 }));
    EXPECT_EQ(queue.current(), std::nullopt);
    EXPECT_EQ(queue.add(camera, 3), Added::AskNow);
}

} // namespace
} // namespace qf
