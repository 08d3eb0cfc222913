#include "toolkit/handoff_message.h"
#include "toolkit/win32/instance_channel_win32.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qf::win32 {
namespace {

using namespace std::chrono_literals;

// A name of its own per test, so tests never meet each other's mutex or window.
std::string unique_identifier(char const* test)
{
    return std::string("pro.quillfen.test.") + test + "." + std::to_string(GetCurrentProcessId());
}

// Runs `send` on another thread while this thread, the hand-off window's, dispatches messages.
template <class Send> auto while_pumping(Send send)
{
    // Atomic because the two threads share it. It is set after the result is stored, so the loop
    // below cannot end before the result is there.
    std::atomic<bool> done { false };
    decltype(send()) result {};
    std::thread sender([&] {
        result = send();
        done = true;
    });
    while (!done) {
        MSG message;
        // PeekMessageW also delivers messages sent from other threads, which is how the sender's
        // blocked call gets its answer even when nothing is posted.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        // The sender's end wakes nobody on this thread, so the 10 ms limit makes the loop look at
        // the flag again.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    sender.join();
    return result;
}

HWND handoff_window(std::string const& identifier)
{
    // Widens character by character, which is right only for ASCII identifiers like those of
    // unique_identifier.
    std::wstring const cls(identifier.begin(), identifier.end());
    return FindWindowW((cls + L"-sic").c_str(), (cls + L"-siw").c_str());
}

TEST(Win32InstanceChannel, first_claim_is_primary_and_the_next_is_taken_until_release)
{
    auto const id = unique_identifier("claim");
    Win32InstanceChannel first(id);
    Win32InstanceChannel second(id);
    ASSERT_EQ(first.claim().value(), InstanceClaim::Primary);
    EXPECT_EQ(second.claim().value(), InstanceClaim::Taken);
    first.release();
    // The second start keeps its handle, so the name stays taken for it; a third start is first.
    EXPECT_EQ(second.claim().value(), InstanceClaim::Taken);
    Win32InstanceChannel third(id);
    EXPECT_EQ(third.claim().value(), InstanceClaim::Taken);
}

TEST(Win32InstanceChannel, hand_off_window_has_the_agreed_names_and_styles)
{
    auto const id = unique_identifier("window");
    Win32InstanceChannel channel(id);
    ASSERT_EQ(channel.claim().value(), InstanceClaim::Primary);
    ASSERT_TRUE(channel.listen([](ReceivedHandoff) {}));
    HWND const window = handoff_window(id);
    ASSERT_NE(window, nullptr);
    // The mask checks that these bits are set and lets others be set as well, whereas the style
    // below must match exactly.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)) & 0x080800A0u, 0x080800A0u);
    // The system keeps WS_CLIPSIBLINGS on every top-level window whatever style is set.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & ~DWORD { WS_CLIPSIBLINGS }, 0x90000000u);
    channel.release();
    EXPECT_EQ(handoff_window(id), nullptr);
}

TEST(Win32InstanceChannel, hand_over_delivers_the_payload_through_the_window)
{
    auto const id = unique_identifier("deliver");
    Win32InstanceChannel running(id);
    ASSERT_EQ(running.claim().value(), InstanceClaim::Primary);
    std::vector<std::string> received;
    ASSERT_TRUE(running.listen([&](ReceivedHandoff h) { received.push_back(h.payload); }));

    Win32InstanceChannel later(id);
    ASSERT_EQ(later.claim().value(), InstanceClaim::Taken);
    // The NUL is appended separately because a string built from a literal stops at the first NUL.
    std::string const payload = std::string("C:\\Work|C:\\Apps\\shell.exe|quillfen://cb?token=x") + '\0';
    auto const outcome = while_pumping(
        [&] { return later.hand_over(frame_handoff_message(payload), std::chrono::steady_clock::now() + 5s); });
    EXPECT_EQ(outcome, HandoverOutcome::Delivered);
    // The vector needs no lock: the handler runs while this thread pumps, and the sender has been
    // joined by now.
    EXPECT_EQ(received, std::vector<std::string> { payload });
}

// The launch's records after the payload arrive with it, up to their closing NUL; a reader of an
// older build looks only up to the first NUL.
TEST(Win32InstanceChannel, the_trailer_after_the_payload_arrives_up_to_its_closing_nul)
{
    auto const id = unique_identifier("trailer");
    Win32InstanceChannel running(id);
    ASSERT_EQ(running.claim().value(), InstanceClaim::Primary);
    std::vector<std::string> received;
    ASSERT_TRUE(running.listen([&](ReceivedHandoff h) { received.push_back(h.payload); }));
    HWND const window = handoff_window(id);
    ASSERT_NE(window, nullptr);

    std::string const message = std::string("C:\\W|C:\\q.exe\0startup-id=s_TIME5\0\0", 34);
    std::string const sent = message + "after";
    COPYDATASTRUCT data { handoff_mark, static_cast<DWORD>(sent.size()), const_cast<char*>(sent.data()) };
    auto const answer = while_pumping([&] {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 5000, &result);
        return result;
    });
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(received, std::vector<std::string> { message });
}

// The later start gives the running shell's process the right to take the foreground before it
// sends the hand-off, and the running shell's hand-off window takes WM_COPYDATA from any integrity
// level: both calls name the running shell's process and window.
TEST(Win32InstanceChannel, hand_over_lets_the_running_shell_take_the_foreground_and_any_level_reach_it)
{
    auto const id = unique_identifier("foreground");
    std::vector<std::string> steps;
    std::vector<std::pair<HWND, UINT>> filtered;
    Win32InstanceChannel running(id,
        HandoffSystemCalls { .allow_set_foreground_window = nullptr, .allow_message = [&](HWND window, UINT message) {
                                filtered.emplace_back(window, message);
                                return TRUE;
                            } });
    ASSERT_EQ(running.claim().value(), InstanceClaim::Primary);
    ASSERT_TRUE(running.listen([&](ReceivedHandoff) { steps.push_back("copy data"); }));
    HWND const window = handoff_window(id);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(filtered, (std::vector<std::pair<HWND, UINT>> { { window, UINT { WM_COPYDATA } } }));

    std::vector<DWORD> allowed;
    Win32InstanceChannel later(id,
        HandoffSystemCalls { .allow_set_foreground_window =
                                 [&](DWORD process) {
                                     allowed.push_back(process);
                                     steps.push_back("foreground");
                                     return TRUE;
                                 },
            .allow_message = nullptr });
    ASSERT_EQ(later.claim().value(), InstanceClaim::Taken);
    auto const outcome = while_pumping([&] {
        return later.hand_over(frame_handoff_message(std::string("a|b\0", 4)), std::chrono::steady_clock::now() + 5s);
    });
    EXPECT_EQ(outcome, HandoverOutcome::Delivered);
    EXPECT_EQ(allowed, std::vector<DWORD> { GetCurrentProcessId() });
    EXPECT_EQ(steps, (std::vector<std::string> { "foreground", "copy data" }));
}

TEST(Win32InstanceChannel, without_a_window_the_hand_over_is_unreachable)
{
    auto const id = unique_identifier("nowindow");
    Win32InstanceChannel running(id);
    ASSERT_EQ(running.claim().value(), InstanceClaim::Primary);
    Win32InstanceChannel later(id);
    // No pumping here, since no window exists that could receive a message. The explicit length 2
    // keeps the NUL in the payload.
    EXPECT_EQ(later.hand_over(frame_handoff_message(std::string("x\0", 2)), std::chrono::steady_clock::now() + 1s),
        HandoverOutcome::Unreachable);
}

// One malformed message. Empty bytes are sent as a null pointer, so together with a claimed length
// they describe data that is not there.
struct BadCopyData {
    char const* name;
    ULONG_PTR mark;
    std::string bytes;
    // The length the message claims, when it is not the bytes' own.
    std::optional<DWORD> claimed_length {};
};

// Messages a hostile or broken sender may send: each is answered and dropped, nothing crashes.
TEST(Win32InstanceChannel, malformed_copy_data_is_answered_and_dropped)
{
    auto const id = unique_identifier("bad");
    Win32InstanceChannel running(id);
    ASSERT_EQ(running.claim().value(), InstanceClaim::Primary);
    int received = 0;
    ASSERT_TRUE(running.listen([&](ReceivedHandoff) { ++received; }));
    HWND const window = handoff_window(id);
    ASSERT_NE(window, nullptr);

    // Apart from the first row the mark is right, so the bytes or the length must cause the drop.
    // The hundred megabytes do end in a NUL, which leaves only their size to refuse them, and a
    // claimed length of 3 cuts "a|b|c" down to "a|b" without its NUL.
    std::vector<BadCopyData> const cases {
        { "wrong_mark", 1, std::string("a|b\0", 4) },
        { "no_nul", handoff_mark, "a|b" },
        { "empty", handoff_mark, "" },
        { "over_the_limit", handoff_mark, std::string(handoff_message_limit + 1, 'a') },
        { "hundred_megabytes", handoff_mark, std::string(100u << 20, 'a') + '\0' },
        { "length_short_of_the_nul", handoff_mark, std::string("a|b|c\0", 6), 3 },
        { "no_data_with_a_length", handoff_mark, "", 16 },
    };
    for (auto const& c : cases) {
        COPYDATASTRUCT data { c.mark, c.claimed_length.value_or(static_cast<DWORD>(c.bytes.size())),
            c.bytes.empty() ? nullptr : const_cast<char*>(c.bytes.data()) };
        auto const answer = while_pumping([&] {
            // Stays 0 if the send fails or times out after 5 seconds, so an unanswered message
            // cannot pass for the expected 1.
            DWORD_PTR result = 0;
            SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 5000, &result);
            return result;
        });
        EXPECT_EQ(answer, 1u) << c.name;
    }
    EXPECT_EQ(received, 0);
}

} // namespace
} // namespace qf::win32
