#include "services/opener_service.h"

#include "services/opener_messages.h"
#include "services/opener_safety.h"
#include "toolkit/app.h"
#include "toolkit/bridge.h"
#include "url/url.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace qf {

namespace {

// Runs at document start in every page. A click on a link aimed at a new tab (target "_blank",
// or Ctrl or Shift held) for a web, mail or telephone address goes to `open_url` instead of
// asking the engine for a new window. Anchors inside shadow roots are found through the
// composed path. A failed call is left to the page as an unhandled rejection.
constexpr std::string_view link_click_script = R"js((function () {
  var protocols = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = event.composedPath();
    var anchor = null;
    for (var i = 0; i < path.length; i++) {
      var name = path[i].nodeName;
      if (typeof name === 'string' && name.toUpperCase() === 'A') { anchor = path[i]; break; }
    }
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    var url = new URL(anchor.href);
    if (protocols.indexOf(url.protocol) === -1) return;
    event.preventDefault();
    window.__QUILLFEN_INTERNALS__.invoke('plugin:opener|open_url', { url: url.href });
  });
})();
)js";

constexpr std::string_view opener_stopped_message = "the opener has stopped";
constexpr std::string_view no_desktop_message = "this shell has no desktop to open anything with";

struct OpenArgs {
    std::string target;
    std::optional<std::string> program;
};

// One open that the desktop has not answered yet. Answered once: by the desktop's outcome, by the
// time-out, or, when the opener drops the request unanswered (it is shutting down), at its end.
class PendingOpen {
public:
    explicit PendingOpen(CommandAnswer answer)
        : m_answer(std::move(answer))
    {
    }
    ~PendingOpen() { finish(make_error(std::string(opener_stopped_message))); }
    PendingOpen(PendingOpen const&) = delete;
    PendingOpen& operator=(PendingOpen const&) = delete;

    void finish(Result<nlohmann::json> result)
    {
        if (!m_answered.test_and_set())
            m_answer(std::move(result));
    }

private:
    std::atomic_flag m_answered;
    CommandAnswer m_answer;
};

Result<OpenArgs> read_open_args(nlohmann::json const& args, std::string_view command, std::string_view key)
{
    auto const target = args.find(key);
    if (target == args.end() || !target->is_string())
        return make_error(invalid_argument_message(command, key));
    OpenArgs result { target->get<std::string>(), std::nullopt };
    auto const with = args.find(opener_with_arg);
    if (with != args.end() && !with->is_null()) {
        if (!with->is_string())
            return make_error(invalid_argument_message(command, opener_with_arg));
        result.program = with->get<std::string>();
        // The shell has no browser of its own: the default program opens the address.
        if (*result.program == in_app_browser_program)
            result.program.reset();
    }
    return result;
}

// Absolute against the current folder, with "." and ".." resolved by text and no trailing
// separator, as the desktop's own full-path rules would give it.
std::filesystem::path full_path(std::string const& text)
{
    std::error_code error;
    auto path = std::filesystem::absolute(std::filesystem::path(text), error);
    if (error)
        path = std::filesystem::path(text);
    path = path.lexically_normal();
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

std::optional<std::string_view> view(std::optional<std::string> const& text)
{
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

} // namespace

// Answers opens that the desktop leaves unanswered past their time limit, from one thread that
// starts with the first open and sleeps until the earliest limit.
class OpenerService::Deadlines {
public:
    using Clock = std::chrono::steady_clock;

    Deadlines() = default;
    Deadlines(Deadlines const&) = delete;
    Deadlines& operator=(Deadlines const&) = delete;

    // Opens still waiting are left to their PendingOpen, which answers when the opener lets go.
    ~Deadlines()
    {
        {
            std::scoped_lock lock(m_mutex);
            m_stopping = true;
            m_entries.clear();
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    void add(Clock::time_point when, std::weak_ptr<PendingOpen> pending)
    {
        {
            std::scoped_lock lock(m_mutex);
            if (m_stopping)
                return;
            if (!m_thread.joinable())
                m_thread = std::thread([this] { run(); });
            m_entries.emplace(when, std::move(pending));
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (m_entries.empty()) {
                m_wake.wait(lock);
                continue;
            }
            auto const first = m_entries.begin();
            if (Clock::now() < first->first) {
                // A copy: the wait reads its deadline again after waking, when the entry may be gone.
                auto const due = first->first;
                m_wake.wait_until(lock, due);
                continue;
            }
            auto expired = std::move(first->second);
            m_entries.erase(first);
            lock.unlock();
            if (auto pending = expired.lock())
                pending->finish(make_error(std::string(open_timeout_message)));
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<Clock::time_point, std::weak_ptr<PendingOpen>> m_entries;
    bool m_stopping { false };
    std::thread m_thread;
};

OpenerService::OpenerService(std::shared_ptr<ExternalOpener> opener)
    : OpenerService(std::move(opener), Options {})
{
}

OpenerService::OpenerService(std::shared_ptr<ExternalOpener> opener, Options options)
    : m_opener(std::move(opener))
    , m_guard(options.limits)
    , m_open_timeout(options.open_timeout)
    , m_deadlines(std::make_unique<Deadlines>())
{
}

OpenerService::~OpenerService() = default;

std::string_view OpenerService::name() const
{
    return opener_service_name;
}

std::vector<std::string> OpenerService::scripts() const
{
    return { std::string(link_click_script) };
}

std::optional<Result<nlohmann::json>> OpenerService::call(
    std::string_view command, nlohmann::json const& args, CommandContext const&)
{
    if (command == reveal_item_in_dir_command)
        return reveal_item_in_dir(args);
    return std::nullopt;
}

bool OpenerService::answers_later(std::string_view command) const
{
    return command == open_url_command || command == open_path_command;
}

void OpenerService::call_later(
    std::string_view command, nlohmann::json const& args, CommandContext const& context, CommandAnswer answer)
{
    if (!answers_later(command)) {
        answer(make_error(command_not_found_message(command)));
        return;
    }
    OpenerScope scope;
    if (auto const* lists = context.app.bundle().permissions)
        scope = collect_opener_scope(*lists, context.grants);
    auto request = command == open_url_command ? check_open_url(args, scope) : check_open_path(args, scope);
    if (!request) {
        answer(std::unexpected(request.error()));
        return;
    }
    start_open(std::move(*request), std::move(answer));
}

void OpenerService::open_externally(std::string target, NavigationInitiator initiator)
{
    if (!m_opener || m_guard.admit(target, OpenGuard::Clock::now(), initiator) != OpenAdmission::Open)
        return;
    m_opener->open(std::move(target), {});
}

Result<OpenerService::OpenRequest> OpenerService::check_open_url(nlohmann::json const& args, OpenerScope const& scope)
{
    auto request = read_open_args(args, open_url_command, opener_url_arg);
    if (!request)
        return std::unexpected(request.error());
    auto const& [address, program] = *request;
    bool allowed = is_open_allowed(scope, OpenTargetKind::Url, address, view(program));
    // A mail address that attaches a local file would hand the page's choice of file to the mail
    // program, whatever the scope says.
    if (allowed) {
        auto const parsed = url::Url::parse(address);
        allowed = !parsed || !is_mail_with_attachment(*parsed);
    }
    if (!allowed)
        return make_error(url_not_allowed_message(address, view(program)));
    return OpenRequest { address, program };
}

Result<OpenerService::OpenRequest> OpenerService::check_open_path(nlohmann::json const& args, OpenerScope const& scope)
{
    auto request = read_open_args(args, open_path_command, opener_path_arg);
    if (!request)
        return std::unexpected(request.error());
    auto const& [given, program] = *request;
    // Patterns see the full path, so "dir/*" cannot be left through "..", with "/" between its
    // parts; the desktop is given the system's own form.
    std::string path = given;
    std::string matched = given;
    if (!given.empty()) {
        auto const full = full_path(given);
        path = full.string();
        matched = full.generic_string();
    }
    if (!is_open_allowed(scope, OpenTargetKind::Path, matched, view(program)))
        return make_error(path_not_allowed_message(given, view(program)));
    return OpenRequest { path, program };
}

Result<nlohmann::json> OpenerService::reveal_item_in_dir(nlohmann::json const& args)
{
    auto const paths = args.find(opener_paths_arg);
    if (paths == args.end() || !paths->is_array())
        return make_error(invalid_argument_message(reveal_item_in_dir_command, opener_paths_arg));
    std::vector<std::filesystem::path> items;
    for (auto const& value : *paths) {
        if (!value.is_string())
            return make_error(invalid_argument_message(reveal_item_in_dir_command, opener_paths_arg));
        auto const text = value.get<std::string>();
        if (text.empty())
            return make_error(std::string(empty_path_message));
        auto path = full_path(text);
        std::error_code error;
        if (!std::filesystem::exists(path, error))
            return make_error(std::string(missing_path_message));
        items.push_back(std::move(path));
    }
    if (!m_opener)
        return make_error(std::string(no_desktop_message));
    std::map<std::string, std::vector<std::string>> by_folder;
    for (auto const& item : items) {
        if (!item.has_relative_path())
            return make_error(no_parent_message(item.string()));
        by_folder[item.parent_path().string()].push_back(item.string());
    }
    for (auto const& [folder, selected] : by_folder) {
        // A flood of reveals opens no flood of file-manager windows; a dropped one is ignored
        // like a failed one.
        if (m_guard.admit(folder, OpenGuard::Clock::now()) != OpenAdmission::Open)
            continue;
        auto revealed = m_opener->reveal(folder, selected);
        if (!revealed)
            return std::unexpected(revealed.error());
    }
    return nlohmann::json(nullptr);
}

void OpenerService::start_open(OpenRequest request, CommandAnswer answer)
{
    if (!m_opener) {
        answer(make_error(std::string(no_desktop_message)));
        return;
    }
    switch (m_guard.admit(request.target, OpenGuard::Clock::now())) {
    case OpenAdmission::Open:
        break;
    case OpenAdmission::Repeated:
        // The same request went to the desktop moments ago; one program for it is enough.
        answer(nlohmann::json(nullptr));
        return;
    case OpenAdmission::OverBudget:
        answer(make_error(too_many_opens_message(request.target)));
        return;
    }
    auto pending = std::make_shared<PendingOpen>(std::move(answer));
    m_deadlines->add(Deadlines::Clock::now() + m_open_timeout, pending);
    OpenDone done = [pending](Result<void> outcome) {
        pending->finish(outcome ? Result<nlohmann::json>(nullptr) : std::unexpected(outcome.error()));
    };
    if (request.program)
        m_opener->open_with(std::move(*request.program), std::move(request.target), std::move(done));
    else
        m_opener->open(std::move(request.target), std::move(done));
}

} // namespace qf
