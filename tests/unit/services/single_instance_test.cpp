/*
 * Drives SingleInstanceService through start, hand-over and exit without a second process, using a
 * scripted channel and a fake platform. A test fills the Record and the fixture's fields first and
 * then calls build(), which also starts the services, so claims and hand-overs are over when it
 * returns. Messages from later processes are injected through the stored receiver and reach the
 * deliveries list once platform->drain() runs the queued work. Test and channel share the Record,
 * so the tests that build in a loop reset it before each round.
 */
#include "fake_platform.h"
#include "services/handoff_payload.h"
#include "services/single_instance_service.h"
#include "toolkit/app.h"

#include <deque>
#include <gtest/gtest.h>

namespace qf {
namespace {

using namespace std::string_literals;

// Answers claims and hand-overs from scripted lists (the last entry repeats) and records calls.
class FakeChannel final : public InstanceChannel {
public:
    // Kept outside the channel because the service owns the channel: the test scripts the record
    // before build() and reads it afterwards.
    struct Record {
        std::deque<Result<InstanceClaim>> claims { InstanceClaim::Primary };
        std::deque<HandoverOutcome> outcomes { HandoverOutcome::Delivered };
        bool fail_listen { false };
        int claim_calls { 0 };
        std::vector<std::string> sent;
        // Empty until listen() succeeds, so tests use it both to inject messages and to see
        // whether the service is listening.
        HandoffReceiver receiver;
        int releases { 0 };
    };

    explicit FakeChannel(Record& record)
        : m_record(record)
    {
    }

    Result<InstanceClaim> claim() override
    {
        ++m_record.claim_calls;
        return next(m_record.claims);
    }
    // The deadline is ignored and the scripted outcome comes back at once, so with a repeating
    // outcome only the service's own wait limit ends the retries.
    HandoverOutcome hand_over(std::string_view message, std::chrono::steady_clock::time_point) override
    {
        m_record.sent.emplace_back(message);
        return next(m_record.outcomes);
    }
    Result<void> listen(HandoffReceiver receiver) override
    {
        // Fails before the receiver is stored, so a refused listen leaves it empty.
        if (m_record.fail_listen)
            return make_error("cannot listen");
        m_record.receiver = std::move(receiver);
        return {};
    }
    void release() override { ++m_record.releases; }

private:
    // Takes from the front but keeps the last entry: { Taken, Taken, Primary } answers Taken,
    // Taken, Primary and then Primary for good. The list must hold at least one entry, as front()
    // on an empty deque is undefined.
    template <class T> static T next(std::deque<T>& list)
    {
        T value = list.front();
        if (list.size() > 1)
            list.pop_front();
        return value;
    }
    Record& m_record;
};

struct Delivery {
    std::vector<std::string> args;
    std::string working_directory;
    LaunchActivation activation;
};

struct SingleInstance : ::testing::Test {
    // Declared before app and so destroyed after it: the channel inside the app holds a reference
    // to this record.
    FakeChannel::Record channel;
    testing::FakePlatform::Record platform_record;
    // Borrowed from the platform that build() moves into the Builder; each build() points it at
    // the new one.
    testing::FakePlatform* platform { nullptr };
    std::vector<Delivery> deliveries;
    int ended { 0 };
    bool later_service_started { false };
    std::unique_ptr<App> app;
    std::vector<std::string> args { "/opt/quillfen/quillfen", "quillfen://cb?token=t" };
    LaunchActivation activation; // this process's launch

    // Records whether the services after the single-instance one ran their start.
    struct LaterService final : Service {
        bool& started;
        explicit LaterService(bool& s)
            : started(s)
        {
        }
        std::string_view name() const override { return "later"; }
        Result<void> start(App&) override
        {
            started = true;
            return {};
        }
    };

    void build()
    {
        auto owned = std::make_unique<testing::FakePlatform>(platform_record);
        platform = owned.get();
        SingleInstanceOptions options;
        options.wait_limit = std::chrono::milliseconds(40);
        // Counts instead of exiting, so the test survives, and the service carries on after the
        // call as it would not after a real exit.
        options.end_process = [this] { ++ended; };
        options.working_directory = [] { return std::string("/home/ada"); };
        // Read when the service asks for it, so a test must set activation before build().
        options.activation = [this] { return activation; };
        Builder builder(std::move(owned));
        // Registered ahead of LaterService, whose flag then shows whether start-up went on past
        // this service.
        builder.register_service(std::make_unique<SingleInstanceService>(
            std::make_unique<FakeChannel>(channel),
            [this](App&, std::vector<std::string> const& a, std::string const& cwd, LaunchActivation const& launch) {
                deliveries.push_back({ a, cwd, launch });
            },
            options));
        builder.register_service(std::make_unique<LaterService>(later_service_started));
        auto built = builder.build(Bundle {}, args);
        // ASSERT_TRUE returns from the enclosing function, so build() has to return void.
        ASSERT_TRUE(built);
        // On a repeated build() the previous app lives until this assignment, when the new
        // services have already started.
        app = std::move(*built);
    }

    SingleInstanceService& service()
    {
        return *dynamic_cast<SingleInstanceService*>(app->service(single_instance_service_name));
    }
};

TEST_F(SingleInstance, the_first_process_receives_hand_offs_on_the_main_thread_and_acknowledges_after_the_callback)
{
    build();
    EXPECT_TRUE(service().is_running_instance());
    EXPECT_EQ(ended, 0);
    ASSERT_TRUE(channel.receiver);

    // Notes how many deliveries existed at the moment of the acknowledgement: "ack:1" means the
    // callback had run, "ack:0" would mean it had not.
    std::vector<std::string> order;
    channel.receiver({ encode_handoff_payload("/srv", std::vector<std::string> { "/opt/q", "a|b" }),
        [&] { order.push_back("ack:" + std::to_string(deliveries.size())); } });
    EXPECT_TRUE(deliveries.empty()) << "the callback must wait for the main thread";
    platform->drain();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].working_directory, "/srv");
    // The payload joins its fields with "|" and does not escape one inside an argument, so "a|b"
    // arrives as two arguments.
    EXPECT_EQ(deliveries[0].args, (std::vector<std::string> { "/opt/q", "a", "b" }));
    EXPECT_EQ(order, std::vector<std::string> { "ack:1" });
}

TEST_F(SingleInstance, the_launch_of_a_later_process_reaches_the_callback)
{
    build();
    LaunchActivation const launch { .startup_id = "dock-7_TIME99", .activation_token = "wl-token" };
    // The acknowledgement is empty here, so the service must deliver without one to call.
    channel.receiver({ encode_handoff_payload("/srv", std::vector<std::string> { "/opt/q" }, launch), nullptr });
    platform->drain();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].args, std::vector<std::string> { "/opt/q" });
    EXPECT_EQ(deliveries[0].activation, launch);
}

TEST_F(SingleInstance, a_later_process_sends_its_launch_even_without_its_arguments)
{
    activation = { .startup_id = "dock-7_TIME99", .activation_token = "" };
    // One byte of filler leaves the message whole, with three arguments; 1,500,000 bytes force the
    // arguments out, leaving only the program path, and the activation must survive both.
    for (std::size_t filler : { std::size_t { 1 }, std::size_t { 1'500'000 } }) {
        channel = {};
        channel.claims = { InstanceClaim::Taken };
        auto const original = args;
        args.push_back(std::string(filler, 'x'));
        build();
        args = original;
        ASSERT_EQ(channel.sent.size(), 1u);
        // What was sent is framed, so the mark in front is skipped before decoding.
        auto decoded = decode_handoff_payload(std::string_view(channel.sent[0]).substr(handoff_mark_size));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->activation, activation) << filler;
        EXPECT_EQ(decoded->args.size(), filler == 1 ? 3u : 1u);
    }
}

TEST_F(SingleInstance, a_hand_off_after_the_loop_has_ended_is_never_acknowledged)
{
    build();
    // The exit has to come before the message: draining afterwards must neither run the callback
    // nor tell the sender that its launch was taken.
    app->exit();
    bool acknowledged = false;
    channel.receiver({ encode_handoff_payload("/srv", args), [&] { acknowledged = true; } });
    platform->drain();
    EXPECT_TRUE(deliveries.empty());
    EXPECT_FALSE(acknowledged);
}

TEST_F(SingleInstance, a_later_process_sends_directory_and_arguments_then_ends)
{
    // Sent counts as success just like Delivered: in both cases the process ends and does not
    // retry.
    for (auto outcome : { HandoverOutcome::Delivered, HandoverOutcome::Sent }) {
        channel = {};
        channel.claims = { InstanceClaim::Taken };
        channel.outcomes = { outcome };
        ended = 0;
        build();
        EXPECT_EQ(ended, 1);
        EXPECT_FALSE(service().is_running_instance());
        EXPECT_FALSE(channel.receiver);
        ASSERT_EQ(channel.sent.size(), 1u);
        // The s suffix keeps the closing NUL in the expected text; a plain literal would stop
        // before it.
        EXPECT_EQ(channel.sent[0], frame_handoff_message("/home/ada|/opt/quillfen/quillfen|quillfen://cb?token=t\0"s));
    }
}

TEST_F(SingleInstance, a_command_line_too_long_to_hand_over_goes_without_its_arguments)
{
    // The filler that, with its "|", fills the message to the byte.
    auto const base = frame_handoff_message(encode_handoff_payload("/home/ada", args)).size();
    // With a limit of 1000 and a base of 100 this gives 899: 100 + 1 + 899 fills the message, and
    // one more byte goes over.
    std::size_t const exact = handoff_message_limit - base - 1;
    struct Case {
        std::string_view name;
        std::size_t filler;
        bool whole;
    };
    Case const cases[] = {
        { "at_the_limit", exact, true },
        { "one_byte_over", exact + 1, false },
        { "one_and_a_half_megabytes", 1'500'000, false },
    };
    auto const original = args;
    for (auto const& c : cases) {
        channel = {};
        channel.claims = { InstanceClaim::Taken };
        ended = 0;
        args = original;
        args.push_back(std::string(c.filler, 'x'));
        build();
        EXPECT_EQ(ended, 1) << c.name;
        ASSERT_EQ(channel.sent.size(), 1u) << c.name;
        EXPECT_LE(channel.sent[0].size(), handoff_message_limit) << c.name;
        // Nothing is cut to fit: past the limit the directory and program path remain and every
        // later argument goes, even the link that would have fitted.
        if (c.whole)
            EXPECT_EQ(channel.sent[0], frame_handoff_message(encode_handoff_payload("/home/ada", args))) << c.name;
        else
            EXPECT_EQ(channel.sent[0], frame_handoff_message("/home/ada|/opt/quillfen/quillfen\0"s)) << c.name;
    }
}

TEST_F(SingleInstance, a_later_process_retries_while_the_holder_does_not_answer_then_starts_alone)
{
    channel.claims = { InstanceClaim::Taken };
    channel.outcomes = { HandoverOutcome::Unreachable };
    build();
    EXPECT_EQ(ended, 0);
    // More than two sends within the 40 ms limit show that the service retries instead of giving
    // up at the first failure.
    EXPECT_GT(channel.sent.size(), 2u);
    EXPECT_FALSE(service().is_running_instance());
    EXPECT_TRUE(later_service_started);
}

TEST_F(SingleInstance, a_later_process_takes_over_when_the_holder_has_gone_meanwhile)
{
    // The name is claimed again after each failed hand-over: Taken, Unreachable, Taken,
    // Unreachable, Primary, which makes three claims.
    channel.claims = { InstanceClaim::Taken, InstanceClaim::Taken, InstanceClaim::Primary };
    channel.outcomes = { HandoverOutcome::Unreachable };
    build();
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(channel.claim_calls, 3);
    EXPECT_TRUE(service().is_running_instance());
    EXPECT_TRUE(channel.receiver);
}

TEST_F(SingleInstance, a_name_that_cannot_be_used_leaves_the_process_running_alone)
{
    // An error is not the same as Taken: there is no holder to send to, so no hand-over is tried.
    channel.claims = { make_error("no runtime folder") };
    build();
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(channel.sent.empty());
    EXPECT_FALSE(service().is_running_instance());
}

TEST_F(SingleInstance, a_name_held_without_receiving_is_given_up)
{
    channel.fail_listen = true;
    build();
    EXPECT_FALSE(service().is_running_instance());
    // A name kept without a listener would leave later processes with nobody to answer them.
    // Releasing more than once is accepted.
    EXPECT_GE(channel.releases, 1);
}

TEST_F(SingleInstance, the_name_is_given_up_at_exit)
{
    build();
    app->run([](Error const&) {});
    EXPECT_GE(channel.releases, 1);
    EXPECT_FALSE(service().is_running_instance());
}

} // namespace
} // namespace qf
