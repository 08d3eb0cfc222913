#include "toolkit/navigation_memory.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace qf {
namespace {

// One call of the backend: g <target> (a gesture's action), s (a new navigation), d <target>
// (decide), k <target> (a request the page process kept in).
struct Call {
    char kind;
    std::string_view target;
};

// The hook's calls and the decisions as one transcript: "(g)" or "(p)" for each call of the hook
// with its initiator, then "A" or "R" for each decide. The hook refuses every target on
// "other.test".
std::string transcript(std::vector<Call> const& calls, bool with_hook = true)
{
    std::string out;
    NavigationMemory::Decide hook;
    if (with_hook) {
        hook = [&](url::Url const& target, NavigationInitiator initiator) {
            out += initiator == NavigationInitiator::UserGesture ? "(g)" : "(p)";
            return target.host() == "other.test" ? NavigationDecision::Refuse : NavigationDecision::Allow;
        };
    }
    NavigationMemory memory;
    for (auto const& call : calls) {
        switch (call.kind) {
        case 'g':
            memory.gesture(call.target);
            break;
        case 's':
            memory.navigation_started();
            break;
        case 'd':
            out += memory.decide(call.target, hook) == NavigationDecision::Refuse ? "R" : "A";
            break;
        case 'k':
            memory.decide_kept_request(call.target, hook);
            break;
        }
    }
    return out;
}

constexpr std::string_view app = "https://app.test/";
constexpr std::string_view other = "https://other.test/";

struct MemoryCase {
    std::string_view name;
    std::vector<Call> calls;
    std::string_view want;
};

std::vector<Call> nine_gestures_then_decide(std::string_view decided)
{
    std::vector<Call> calls;
    for (char c = 'a'; c <= 'i'; ++c)
        calls.push_back({ 'g', c == 'a' ? other : c == 'i' ? app : std::string_view("https://x.test/") });
    calls.push_back({ 'd', decided });
    return calls;
}

MemoryCase const memory_cases[] = {
    { "page_without_gesture", { { 'd', app } }, "(p)A" },
    { "gesture_answers_once", { { 'g', app }, { 'd', app }, { 's', {} }, { 'd', app } }, "(g)A(p)A" },
    { "gesture_for_another_target", { { 'g', other }, { 'd', app } }, "(p)A" },
    // The step's response and failure ask again: the hook is asked once per step.
    { "step_asks_the_hook_once", { { 'd', app }, { 'd', app } }, "(p)AA" },
    { "refusal_is_remembered", { { 'g', other }, { 'd', other }, { 'd', other } }, "(g)RR" },
    { "new_navigation_asks_again", { { 'd', other }, { 's', {} }, { 'd', other } }, "(p)R(p)R" },
    // A redirect is a new target within the step.
    { "another_target_asks_again", { { 'd', app }, { 'd', other } }, "(p)A(p)R" },
    { "kept_request_asks_afresh", { { 'd', app }, { 'k', app } }, "(p)A(p)" },
    { "kept_request_answers_its_failure", { { 'g', other }, { 'k', other }, { 'd', other } }, "(g)R" },
    { "kept_request_takes_the_gesture", { { 'g', other }, { 'k', other }, { 's', {} }, { 'd', other } }, "(g)(p)R" },
    { "unparseable_target_goes_on_unasked", { { 'd', "not a url" }, { 'd', "" } }, "AA" },
    { "oldest_of_nine_gestures_is_forgotten", nine_gestures_then_decide(other), "(p)R" },
    { "latest_of_nine_gestures_is_kept", nine_gestures_then_decide(app), "(g)A" },
};

class NavigationMemoryCases : public ::testing::TestWithParam<MemoryCase> { };

TEST_P(NavigationMemoryCases, asks_the_hook_once_per_step_with_the_gesture_it_saw)
{
    EXPECT_EQ(transcript(GetParam().calls), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Steps, NavigationMemoryCases, ::testing::ValuesIn(memory_cases),
    [](auto const& p) { return std::string(p.param.name); });

TEST(NavigationMemory, window_without_hook_allows_everything)
{
    EXPECT_EQ(transcript({ { 'g', other }, { 'd', other }, { 'k', other }, { 'd', other } }, false), "AA");
}

} // namespace
} // namespace qf
