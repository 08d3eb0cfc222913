#include "services/handoff_payload.h"
#include "toolkit/linux/instance_channel_unix.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace qf {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view identifier = "pro.quillfen.test";

// A private folder per test, removed afterwards.
struct TempFolder {
    std::filesystem::path path;
    TempFolder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "qf-channel-XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// What a listener received, for the test thread to wait on.
struct Inbox {
    bool acknowledge_at_once { false };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ReceivedHandoff> received;

    HandoffReceiver receiver()
    {
        return [this](ReceivedHandoff handoff) {
            if (acknowledge_at_once)
                handoff.acknowledge();
            std::scoped_lock lock(mutex);
            received.push_back(std::move(handoff));
            changed.notify_all();
        };
    }
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return received.size() >= count; });
    }
    std::size_t size()
    {
        std::scoped_lock lock(mutex);
        return received.size();
    }
};

struct InstanceChannelUnix : ::testing::Test {
    TempFolder folder;

    UnixInstanceChannelOptions options()
    {
        UnixInstanceChannelOptions o;
        o.identifier = std::string(identifier);
        o.folder = folder.path;
        return o;
    }

    std::filesystem::path socket_path() const { return folder.path / (std::string(identifier) + "-sim"); }

    // A raw client that speaks whatever bytes it is given.
    int connect_raw() const
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::string const path = socket_path().string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static std::string message(std::string_view argument)
    {
        std::vector<std::string> const args { "/opt/q", std::string(argument) };
        return frame_handoff_message(encode_handoff_payload("/w", args));
    }
};

TEST_F(InstanceChannelUnix, one_process_holds_the_name_and_a_later_one_hands_over)
{
    // Declared first so that it outlives the listener threads that deliver into it.
    Inbox inbox;
    UnixInstanceChannel first(options());
    UnixInstanceChannel second(options());
    ASSERT_EQ(first.claim(), InstanceClaim::Primary);
    ASSERT_EQ(second.claim(), InstanceClaim::Taken);
    ASSERT_TRUE(first.listen(inbox.receiver()));

    std::thread acknowledger([&] {
        ASSERT_TRUE(inbox.wait_for(1));
        std::scoped_lock lock(inbox.mutex);
        inbox.received[0].acknowledge();
    });
    EXPECT_EQ(second.hand_over(message("quillfen://cb?token=a"), Clock::now() + 5s), HandoverOutcome::Delivered);
    acknowledger.join();
    EXPECT_EQ(inbox.received[0].payload, "/w|/opt/q|quillfen://cb?token=a\0"s);
}

// A launch's records come after the payload; a sender that never ends its stream (no newer
// sender does, but nothing in an older message says where it ends) is still heard at the limit.
TEST_F(InstanceChannelUnix, a_trailer_arrives_whole_and_an_unended_payload_at_the_time_limit)
{
    auto o = options();
    o.message_time_limit = 300ms;
    Inbox inbox;
    UnixInstanceChannel first(o);
    ASSERT_EQ(first.claim(), InstanceClaim::Primary);
    inbox.acknowledge_at_once = true;
    ASSERT_TRUE(first.listen(inbox.receiver()));

    int raw = connect_raw();
    ASSERT_GE(raw, 0);
    std::string const unended = frame_handoff_message("/w|/old\0"s);
    ASSERT_EQ(::send(raw, unended.data(), unended.size(), MSG_NOSIGNAL), static_cast<ssize_t>(unended.size()));

    UnixInstanceChannel second(options());
    auto const launched = frame_handoff_message(encode_handoff_payload(
        "/w", std::vector<std::string> { "/opt/q" }, { .startup_id = "dock_TIME7", .activation_token = "" }));
    EXPECT_EQ(second.hand_over(launched, Clock::now() + 3s), HandoverOutcome::Delivered);
    ASSERT_TRUE(inbox.wait_for(2));
    std::scoped_lock lock(inbox.mutex);
    EXPECT_EQ(inbox.received[0].payload, "/w|/opt/q\0startup-id=dock_TIME7\0\0"s);
    EXPECT_EQ(inbox.received[1].payload, "/w|/old\0"s);
    ::close(raw);
}

TEST_F(InstanceChannelUnix, the_sender_learns_whether_the_message_was_handled)
{
    UnixInstanceChannel first(options());
    UnixInstanceChannel second(options());
    ASSERT_EQ(first.claim(), InstanceClaim::Primary);
    Inbox kept;
    ASSERT_TRUE(first.listen(kept.receiver()));
    // Taken but never answered: the message is with the running instance.
    EXPECT_EQ(second.hand_over(message("x"), Clock::now() + 200ms), HandoverOutcome::Sent);
    first.release();

    UnixInstanceChannel third(options());
    ASSERT_EQ(third.claim(), InstanceClaim::Primary);
    ASSERT_TRUE(third.listen([](ReceivedHandoff) {})); // dropped unanswered: an ending instance
    EXPECT_EQ(second.hand_over(message("x"), Clock::now() + 5s), HandoverOutcome::Unreachable);
}

TEST_F(InstanceChannelUnix, the_name_is_free_again_after_release_and_a_left_over_socket_never_blocks)
{
    {
        UnixInstanceChannel first(options());
        ASSERT_EQ(first.claim(), InstanceClaim::Primary);
        first.release();
        EXPECT_FALSE(std::filesystem::exists(socket_path()));
    }
    UnixInstanceChannel late(options());
    EXPECT_EQ(late.hand_over(message("x"), Clock::now() + 1s), HandoverOutcome::Unreachable) << "nobody holds the name";

    // What a crashed holder leaves: a socket file that nobody listens on.
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::string const path = socket_path().string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    EXPECT_EQ(late.hand_over(message("x"), Clock::now() + 1s), HandoverOutcome::Unreachable);
    Inbox inbox; // outlives the listener thread that delivers into it
    UnixInstanceChannel next(options());
    ASSERT_EQ(next.claim(), InstanceClaim::Primary);
    ASSERT_TRUE(next.listen(inbox.receiver()));
    EXPECT_EQ(late.hand_over(message("x"), Clock::now() + 300ms), HandoverOutcome::Sent);
    EXPECT_TRUE(inbox.wait_for(1));
}

TEST_F(InstanceChannelUnix, a_process_of_another_user_is_closed_unread)
{
    auto o = options();
    o.peer_uid = ::getuid() + 1; // as if this test ran as someone else
    // Declared first so that it outlives the listener threads that deliver into it.
    Inbox inbox;
    UnixInstanceChannel first(o);
    ASSERT_EQ(first.claim(), InstanceClaim::Primary);
    ASSERT_TRUE(first.listen(inbox.receiver()));
    UnixInstanceChannel other(options());
    EXPECT_EQ(other.hand_over(message("quillfen://cb?token=secret"), Clock::now() + 2s), HandoverOutcome::Unreachable);
    EXPECT_EQ(inbox.size(), 0u);
}

// Bytes that are not a hand-off of the shell: each connection is dropped, and a real hand-off
// sent right after them still arrives.
struct BadInput {
    std::string_view name;
    std::string bytes;
    bool close_after; // false: keep the connection open, silent
};

class InstanceChannelUnixBadInput : public InstanceChannelUnix, public ::testing::WithParamInterface<BadInput> { };

TEST_P(InstanceChannelUnixBadInput, never_reaches_the_receiver_nor_blocks_a_real_hand_off)
{
    auto o = options();
    o.message_time_limit = 300ms;
    // Declared first so that it outlives the listener threads that deliver into it.
    Inbox inbox;
    UnixInstanceChannel first(o);
    ASSERT_EQ(first.claim(), InstanceClaim::Primary);
    inbox.acknowledge_at_once = true;
    ASSERT_TRUE(first.listen(inbox.receiver()));

    int raw = connect_raw();
    ASSERT_GE(raw, 0);
    std::string_view rest = GetParam().bytes;
    while (!rest.empty()) {
        auto const sent = ::send(raw, rest.data(), std::min<std::size_t>(rest.size(), 1 << 16), MSG_NOSIGNAL);
        if (sent <= 0)
            break; // the listener gave up on us
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    if (GetParam().close_after)
        ::shutdown(raw, SHUT_WR);

    UnixInstanceChannel second(options());
    EXPECT_EQ(second.hand_over(message("quillfen://real"), Clock::now() + 3s), HandoverOutcome::Delivered);
    ASSERT_TRUE(inbox.wait_for(1));
    {
        std::scoped_lock lock(inbox.mutex);
        EXPECT_EQ(inbox.received[0].payload, "/w|/opt/q|quillfen://real\0"s);
    }

    // The bad connection is closed by the listener, at the latest after the time limit.
    char byte = 0;
    pollfd entry { raw, POLLIN, 0 };
    ASSERT_EQ(::poll(&entry, 1, 2000), 1);
    EXPECT_LE(::recv(raw, &byte, 1, 0), 0);
    ::close(raw);
    EXPECT_EQ(inbox.size(), 1u);
}

std::string const mark = "\x06\x06\x00\x00"s;

INSTANTIATE_TEST_SUITE_P(Cases, InstanceChannelUnixBadInput,
    ::testing::Values(BadInput { "wrong_mark", "\x07\x06\x00\x00/w|/opt/q\0"s, true },
        BadInput { "no_nul_then_end", mark + "/w|/opt/q|quillfen://x", true },
        BadInput { "half_a_message_then_silence", mark + "/w|/opt", false },
        BadInput { "nothing_then_silence", "", false },
        BadInput { "larger_than_the_limit", mark + std::string(3 << 20, 'a'), true }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

TEST_F(InstanceChannelUnix, a_flood_of_silent_connections_does_not_keep_a_hand_off_out)
{
    auto o = options();
    o.message_time_limit = 300ms;
    o.connection_limit = 8;
    // Declared first so that it outlives the listener threads that deliver into it.
    Inbox inbox;
    UnixInstanceChannel first(o);
    ASSERT_EQ(first.claim(), InstanceClaim::Primary);
    inbox.acknowledge_at_once = true;
    ASSERT_TRUE(first.listen(inbox.receiver()));
    std::vector<int> flood;
    for (int i = 0; i < 100; ++i) {
        int fd = connect_raw();
        if (fd < 0)
            break; // the queue is full
        flood.push_back(fd);
    }
    EXPECT_GT(flood.size(), o.connection_limit);

    UnixInstanceChannel second(options());
    auto const deadline = Clock::now() + 5s;
    HandoverOutcome outcome = HandoverOutcome::Unreachable;
    while (outcome == HandoverOutcome::Unreachable && Clock::now() < deadline) {
        outcome = second.hand_over(message("quillfen://after-flood"), deadline);
        if (outcome == HandoverOutcome::Unreachable)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(outcome, HandoverOutcome::Delivered);
    EXPECT_TRUE(inbox.wait_for(1));
    for (int fd : flood)
        ::close(fd);
}

TEST_F(InstanceChannelUnix, a_long_folder_path_still_works)
{
    auto deep = folder.path / std::string(90, 'd');
    std::filesystem::create_directory(deep);
    auto o = options();
    o.folder = deep;
    // Declared first so that it outlives the listener threads that deliver into it.
    Inbox inbox;
    UnixInstanceChannel first(o);
    UnixInstanceChannel second(o);
    ASSERT_EQ(first.claim(), InstanceClaim::Primary);
    inbox.acknowledge_at_once = true;
    ASSERT_TRUE(first.listen(inbox.receiver()));
    EXPECT_EQ(second.hand_over(message("x"), Clock::now() + 2s), HandoverOutcome::Delivered);
}

TEST(InstanceFolder, uses_only_a_runtime_folder_closed_to_others)
{
    TempFolder runtime;
    char const* saved = std::getenv("XDG_RUNTIME_DIR");
    std::string const saved_value = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
    ::chmod(runtime.path.c_str(), 0700);
    EXPECT_EQ(instance_folder("pro.quillfen.test"), runtime.path);

    ::chmod(runtime.path.c_str(), 0755);
    auto fallback = instance_folder("pro.quillfen.test");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(*fallback, std::filesystem::path("/tmp/pro.quillfen.test-" + std::to_string(::getuid())));
    struct stat info { };
    ASSERT_EQ(::lstat(fallback->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A fallback folder that others may enter is refused, not used.
    ::chmod(fallback->c_str(), 0777);
    EXPECT_FALSE(instance_folder("pro.quillfen.test"));
    std::filesystem::remove_all(*fallback);
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
} // namespace qf
