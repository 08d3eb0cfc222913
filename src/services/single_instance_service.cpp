#include "services/single_instance_service.h"

#include "services/handoff_payload.h"
#include "toolkit/app.h"
#include "url/utf8.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <thread>

namespace qf {

namespace {

constexpr std::chrono::milliseconds first_retry_delay { 2 };
constexpr std::chrono::milliseconds longest_retry_delay { 50 };

} // namespace

std::string current_working_directory()
{
    std::error_code error;
    auto const path = std::filesystem::current_path(error);
    if (error)
        return {};
    // The native bytes on Linux; converted from UTF-16 on Windows, where an unpaired surrogate is
    // not valid Unicode and cannot be converted.
    std::string text;
    try {
        auto const utf8 = path.u8string();
        text.assign(utf8.begin(), utf8.end());
    } catch (std::exception const&) {
        return {};
    }
    if (!url::is_valid_utf8(text))
        return {};
    return text;
}

std::string handoff_message_within_limit(
    std::string_view working_directory, std::span<std::string const> args, LaunchActivation const& activation)
{
    auto message = frame_handoff_message(encode_handoff_payload(working_directory, args, activation));
    if (message.size() <= handoff_message_limit)
        return message;
    // The running instance would drop the whole message unread, and this process would become a
    // second shell. Cutting an argument, or sending some without the others, could deliver a
    // deep link it was never given; so the running shell only comes forward.
    auto const program = args.first(std::min<std::size_t>(args.size(), 1));
    message = frame_handoff_message(encode_handoff_payload(working_directory, program, activation));
    if (message.size() <= handoff_message_limit)
        return message;
    message = frame_handoff_message(encode_handoff_payload({}, program, activation));
    if (message.size() <= handoff_message_limit)
        return message;
    return frame_handoff_message(encode_handoff_payload({}, {}, activation));
}

SingleInstanceService::SingleInstanceService(
    std::unique_ptr<InstanceChannel> channel, HandoffCallback callback, SingleInstanceOptions options)
    : m_channel(std::move(channel))
    , m_callback(std::move(callback))
    , m_options(std::move(options))
{
    if (!m_options.end_process)
        m_options.end_process = [] { std::_Exit(EXIT_SUCCESS); };
    if (!m_options.working_directory)
        m_options.working_directory = current_working_directory;
    if (!m_options.activation)
        m_options.activation = launch_activation_from_environment;
}

SingleInstanceService::~SingleInstanceService()
{
    if (m_channel)
        m_channel->release();
}

Result<void> SingleInstanceService::start(App& app)
{
    if (!m_channel)
        return {}; // no system support: every process runs on its own
    auto claimed = m_channel->claim();
    if (!claimed)
        return {}; // the name cannot be used: run on our own, unreachable
    if (*claimed == InstanceClaim::Primary) {
        become_running_instance(app);
        return {};
    }

    auto const message
        = handoff_message_within_limit(m_options.working_directory(), app.args(), m_options.activation());
    auto const deadline = std::chrono::steady_clock::now() + m_options.wait_limit;
    auto delay = first_retry_delay;
    for (;;) {
        auto const outcome = m_channel->hand_over(message, deadline);
        if (outcome != HandoverOutcome::Unreachable) {
            // A message that was taken but not answered in time still reaches the running
            // instance: starting a second shell now would show a second window.
            m_options.end_process();
            return {};
        }
        auto const now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return {}; // the holder never answered: start on our own
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(delay, deadline - now));
        delay = std::min(delay * 2, longest_retry_delay);
        // The holder may have ended (or crashed) in the meantime; then this process is first.
        auto again = m_channel->claim();
        if (again && *again == InstanceClaim::Primary) {
            become_running_instance(app);
            return {};
        }
    }
}

void SingleInstanceService::become_running_instance(App& app)
{
    auto listening = m_channel->listen([app = &app, callback = m_callback](ReceivedHandoff received) {
        auto decoded = decode_handoff_payload(received.payload);
        if (!decoded)
            return;
        // Dropped with its acknowledgement when the loop has ended: the sender then tries again
        // and may become the next running instance.
        ignore_failure(
            app->post([app, callback, decoded = std::move(*decoded), acknowledge = std::move(received.acknowledge)] {
                if (callback)
                    callback(*app, decoded.args, decoded.working_directory, decoded.activation);
                if (acknowledge)
                    acknowledge();
            }));
    });
    m_running_instance = static_cast<bool>(listening);
    // Holding the name without receiving would leave later processes waiting for nothing.
    if (!m_running_instance)
        m_channel->release();
}

void SingleInstanceService::on_exit(App&)
{
    if (m_channel)
        m_channel->release();
    m_running_instance = false;
}

} // namespace qf
