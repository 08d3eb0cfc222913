/*
 * Lets one process hold a name and later ones pass it a message over a Unix socket. claim() takes
 * a file lock and only then binds the socket; listen() starts a thread that collects messages;
 * hand_over() is the other side, which connects, writes and waits for a one-byte answer. That byte
 * goes out when the function handed to the receiver with the message is called. The thread alone
 * works on the connections while it runs, so they need no lock. release() stops the thread first
 * and gives up the lock last.
 */
#include "toolkit/linux/instance_channel_unix.h"

#include "toolkit/handoff_message.h"
#include "toolkit/result.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qf {

namespace {

using Clock = std::chrono::steady_clock;

// Accepting pauses this long when the process is out of descriptors, so the loop does not spin.
constexpr std::chrono::milliseconds accept_pause { 100 };
// Bytes read from one connection per turn, so one busy sender cannot starve the others.
constexpr std::size_t read_chunk = 64 * 1024;
// Four reads of 64 KiB make at most 256 KiB from one connection before the others get their turn;
// poll() reports again whatever is left.
constexpr std::size_t reads_per_turn = 4;
constexpr int accepts_per_turn = 64;

// Owns one descriptor and closes it when destroyed or reset; -1 means none. Moving leaves the
// source at -1, so the descriptor is closed once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd { -1 };
};

std::string system_error_text(std::string_view what, int error)
{
    return std::string(what) + ": " + std::error_code(error, std::generic_category()).message();
}

// Accepts only a directory that belongs to uid and has no permission bits for group or others.
// lstat() does not follow a symbolic link, so a link is refused as no folder. Mode 0700 passes;
// 0750 & 077 leaves 050 and fails.
Result<void> check_private_folder(std::filesystem::path const& folder, uid_t uid)
{
    struct stat info { };
    if (::lstat(folder.c_str(), &info) != 0)
        return make_error(system_error_text("cannot inspect " + folder.string(), errno));
    if (!S_ISDIR(info.st_mode))
        return make_error(folder.string() + " is not a folder");
    if (info.st_uid != uid)
        return make_error(folder.string() + " belongs to another user");
    if ((info.st_mode & 077) != 0)
        return make_error(folder.string() + " is open to other users");
    return {};
}

// A socket address for the path. A path too long for sun_path is reached through a descriptor of
// its folder, which the address keeps open.
struct SocketAddress {
    sockaddr_un address {};
    socklen_t length { 0 };
    UniqueFd folder;
};

Result<SocketAddress> socket_address(std::filesystem::path const& path)
{
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
    std::string text = path.native();
    if (text.size() >= sizeof(result.address.sun_path)) {
        result.folder = UniqueFd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (result.folder.get() < 0)
            return make_error(system_error_text("cannot open " + path.parent_path().string(), errno));
        // The kernel resolves this name through the open folder, so the length of the folder's
        // path no longer counts: descriptor 7 and file name "x.sock" give
        // "/proc/self/fd/7/x.sock".
        text = "/proc/self/fd/" + std::to_string(result.folder.get()) + "/" + path.filename().string();
        if (text.size() >= sizeof(result.address.sun_path))
            return make_error("socket name too long: " + path.string());
    }
    std::memcpy(result.address.sun_path, text.data(), text.size());
    // Counts the final NUL as well, which the zeroed address already holds: with sun_path at
    // offset 2, a 20-byte path gives 23.
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    return result;
}

// Waits until the descriptor is ready or the deadline has passed. True also covers an error or
// hang-up, which the caller's next send() or recv() then reports. An interrupted wait goes round
// again with the time that is left, rounded up so that 0.4 ms still counts as 1.
bool wait_for(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry { fd, events, 0 };
        int const ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

// Receives on its own thread: accepts connections of the same user, reads each into a message
// reader under a time limit, and hands complete messages to the receiver.
struct UnixInstanceChannel::Listener {
    struct Connection {
        UniqueFd fd;
        HandoffMessageReader reader;
        Clock::time_point deadline;
    };

    // Borrowed from the channel, like `options`: the thread must have ended before the channel
    // closes this descriptor or goes away.
    int listen_fd;
    UnixInstanceChannelOptions const& options;
    HandoffReceiver receiver;
    UniqueFd wake_read;
    UniqueFd wake_write;
    std::vector<Connection> connections;
    Clock::time_point accept_paused_until {};
    std::vector<char> buffer = std::vector<char>(read_chunk);
    std::thread thread;

    Listener(int fd, UnixInstanceChannelOptions const& o, HandoffReceiver r)
        : listen_fd(fd)
        , options(o)
        , receiver(std::move(r))
    {
    }

    [[nodiscard]] Result<void> start()
    {
        std::array<int, 2> pipe_fds {};
        if (::pipe2(pipe_fds.data(), O_CLOEXEC | O_NONBLOCK) != 0)
            return make_error(system_error_text("cannot create the wake-up pipe", errno));
        wake_read.reset(pipe_fds[0]);
        wake_write.reset(pipe_fds[1]);
        thread = std::thread([this] { run(); });
        return {};
    }

    // Wakes the loop through the pipe and waits for it to end. The receiver runs on that same
    // thread, so it must not lead back here: a thread cannot join itself. The connections are
    // cleared only after the join, when the loop no longer uses them; their senders see the socket
    // close without an answer.
    void stop()
    {
        if (!thread.joinable())
            return;
        char const byte = 0;
        ignore_failure(::write(wake_write.get(), &byte, 1));
        thread.join();
        connections.clear();
    }

    void run()
    {
        std::vector<pollfd> fds;
        for (;;) {
            auto const now = Clock::now();
            bool const accepting = now >= accept_paused_until;
            fds.clear();
            fds.push_back({ wake_read.get(), POLLIN, 0 });
            // poll() skips a descriptor of -1 but the entry keeps its slot, so connection i stays
            // at fds[i + 2] while accepting is paused.
            fds.push_back({ accepting ? listen_fd : -1, POLLIN, 0 });
            auto wake_at = accepting ? Clock::time_point::max() : accept_paused_until;
            for (auto const& connection : connections) {
                fds.push_back({ connection.fd.get(), POLLIN, 0 });
                wake_at = std::min(wake_at, connection.deadline);
            }
            int timeout = -1;
            if (wake_at != Clock::time_point::max()) {
                // Rounding down would wake the loop just before the deadline and make it spin with
                // a zero timeout; 250.3 ms becomes 251. Waits above a minute are cut to 60,000 ms
                // and simply begin again.
                auto const left = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count();
                timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
            }
            int const ready = ::poll(fds.data(), fds.size(), timeout);
            if (ready < 0 && errno != EINTR)
                return;
            if (ready > 0 && fds[0].revents != 0)
                return;

            auto const after = Clock::now();
            // Connections are marked first and erased later: erasing inside the loop would shift
            // them against their slots in fds.
            std::vector<bool> finished(connections.size(), false);
            for (std::size_t i = 0; i < connections.size(); ++i) {
                if (ready > 0 && fds[i + 2].revents != 0)
                    finished[i] = read_from(connections[i]);
                if (!finished[i] && connections[i].deadline <= after) {
                    // Silence: a payload that came whole still counts, without a trailer cut short.
                    if (connections[i].reader.end_of_stream() == HandoffMessageReader::Status::Complete)
                        deliver(connections[i]);
                    finished[i] = true;
                }
            }
            std::size_t index = 0;
            std::erase_if(connections, [&](Connection const&) { return finished[index++]; });
            // Comes last, since accept_new() changes `connections`, while the code above needs it
            // to match fds.
            if (ready > 0 && fds[1].revents != 0)
                accept_new(after);
        }
    }

    // Returns true when the connection is done with (delivered, refused, closed or failed).
    bool read_from(Connection& connection)
    {
        for (std::size_t turn = 0; turn < reads_per_turn; ++turn) {
            auto const got = ::recv(connection.fd.get(), buffer.data(), buffer.size(), 0);
            if (got == 0) {
                // The sender is done: a message of an older sender, which has no trailer, ends here.
                if (connection.reader.end_of_stream() == HandoffMessageReader::Status::Complete)
                    deliver(connection);
                return true;
            }
            if (got < 0)
                return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
            auto const status = connection.reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            if (status == HandoffMessageReader::Status::Refused)
                return true;
            if (status == HandoffMessageReader::Status::Complete) {
                deliver(connection);
                return true;
            }
        }
        return false;
    }

    // Hands the message to the receiver together with a function that sends the answer byte. The
    // shared_ptr lets that function be copied, which a captured UniqueFd would not, and the socket
    // closes when the last copy goes. If it closes unanswered, a sender still waiting gets
    // Unreachable from hand_over(). The connection has lost its descriptor afterwards, so the
    // callers drop it.
    void deliver(Connection& connection)
    {
        auto fd = std::make_shared<UniqueFd>(std::move(connection.fd));
        ReceivedHandoff received { connection.reader.payload(), [fd] {
                                      char const delivered = 1;
                                      ignore_failure(::send(fd->get(), &delivered, 1, MSG_NOSIGNAL | MSG_DONTWAIT));
                                  } };
        receiver(std::move(received));
    }

    void accept_new(Clock::time_point now)
    {
        for (int i = 0; i < accepts_per_turn; ++i) {
            UniqueFd fd(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (fd.get() < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    accept_paused_until = now + accept_pause;
                return;
            }
            // The kernel supplies the peer's user id, so the check does not depend on anything the
            // peer sends.
            ucred peer {};
            socklen_t length = sizeof(peer);
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)
                || peer.uid != options.peer_uid)
                continue; // closed unread
            // A hand-off of the shell is written whole right after connecting, so it is usually
            // complete by now and never has to wait for a place.
            Connection connection { std::move(fd), HandoffMessageReader(), now + options.message_time_limit };
            if (read_from(connection))
                continue;
            // Full: the connection that has been silent longest makes room.
            if (connections.size() >= options.connection_limit)
                connections.erase(connections.begin());
            connections.push_back(std::move(connection));
        }
    }
};

// Prefers the folder named by XDG_RUNTIME_DIR if it passes the check, and otherwise uses one under
// /tmp: identifier "app" and user 1000 give /tmp/app-1000. A folder that already exists is no
// error for mkdir(), but it must pass the same check, as another user could have made the name
// first.
Result<std::filesystem::path> instance_folder(std::string_view identifier)
{
    uid_t const uid = ::getuid();
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        if (check_private_folder(runtime, uid))
            return std::filesystem::path(runtime);
    }
    std::filesystem::path folder = "/tmp/" + std::string(identifier) + "-" + std::to_string(uid);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return make_error(system_error_text("cannot create " + folder.string(), errno));
    auto checked = check_private_folder(folder, uid);
    if (!checked)
        return std::unexpected(checked.error());
    return folder;
}

UnixInstanceChannel::UnixInstanceChannel(UnixInstanceChannelOptions options)
    : m_options(std::move(options))
{
}

UnixInstanceChannel::~UnixInstanceChannel()
{
    release();
}

Result<void> UnixInstanceChannel::resolve_paths()
{
    if (!m_socket_path.empty())
        return {};
    std::filesystem::path folder = m_options.folder;
    if (folder.empty()) {
        auto resolved = instance_folder(m_options.identifier);
        if (!resolved)
            return std::unexpected(resolved.error());
        folder = std::move(*resolved);
    }
    std::string const name = m_options.identifier + std::string(instance_name_suffix);
    m_socket_path = folder / name;
    m_lock_path = folder / (name + std::string(instance_lock_suffix));
    return {};
}

// Taken means that the lock is held through another open of the file; other trouble is an error.
// Called again by the holder, it returns Primary at once. Until the two release() calls at the
// end, an early return closes the local descriptors and so gives the lock back, and a later
// claim() can start afresh.
Result<InstanceClaim> UnixInstanceChannel::claim()
{
    if (m_lock_fd >= 0)
        return InstanceClaim::Primary;
    auto resolved = resolve_paths();
    if (!resolved)
        return std::unexpected(resolved.error());

    UniqueFd lock(::open(m_lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0)
        return make_error(system_error_text("cannot open " + m_lock_path.string(), errno));
    // The kernel drops this lock when the descriptor is closed, also when the process dies, so a
    // lock file left behind blocks nobody.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return InstanceClaim::Taken;
        return make_error(system_error_text("cannot lock " + m_lock_path.string(), errno));
    }

    // Only the holder of the lock touches the socket's name: whatever an earlier holder left there
    // is replaced, and later processes can connect from the moment listen() returns.
    auto address = socket_address(m_socket_path);
    if (!address)
        return std::unexpected(address.error());
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0)
        return make_error(system_error_text("cannot create a socket", errno));
    // bind() fails on a name that exists, even when no process listens there any more.
    if (::unlink(m_socket_path.c_str()) != 0 && errno != ENOENT)
        return make_error(system_error_text("cannot remove " + m_socket_path.string(), errno));
    if (::bind(socket.get(), reinterpret_cast<sockaddr const*>(&address->address), address->length) != 0)
        return make_error(system_error_text("cannot bind " + m_socket_path.string(), errno));
    if (::listen(socket.get(), SOMAXCONN) != 0)
        return make_error(system_error_text("cannot listen on " + m_socket_path.string(), errno));
    m_lock_fd = lock.release();
    m_listen_fd = socket.release();
    return InstanceClaim::Primary;
}

// Expects a message already framed with the mark, since the reader at the other end refuses
// anything else. Delivered means that the answer byte came, Sent that the whole message was
// written but the deadline passed without an answer; the remaining outcomes are Unreachable.
HandoverOutcome UnixInstanceChannel::hand_over(std::string_view message, Clock::time_point deadline)
{
    if (!resolve_paths())
        return HandoverOutcome::Unreachable;
    auto address = socket_address(m_socket_path);
    if (!address)
        return HandoverOutcome::Unreachable;
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0)
        return HandoverOutcome::Unreachable;
    // Refused or missing: the holder is starting, ending or gone. A full queue: it is busy.
    if (::connect(socket.get(), reinterpret_cast<sockaddr const*>(&address->address), address->length) != 0)
        return HandoverOutcome::Unreachable;

    while (!message.empty()) {
        // send() may take only part of the message; the view then shrinks to the rest.
        // MSG_NOSIGNAL turns a closed peer into an error, where SIGPIPE would by default end the
        // process.
        auto const sent = ::send(socket.get(), message.data(), message.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            message.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(socket.get(), POLLOUT, deadline))
            continue;
        return HandoverOutcome::Unreachable;
    }
    ::shutdown(socket.get(), SHUT_WR);

    // Shutting down the write side gives the receiver its end of the stream, while the answer can
    // still come back.
    for (;;) {
        if (!wait_for(socket.get(), POLLIN, deadline))
            return HandoverOutcome::Sent;
        char answer = 0;
        auto const got = ::recv(socket.get(), &answer, 1, 0);
        if (got == 1)
            return HandoverOutcome::Delivered;
        if (got == 0)
            return HandoverOutcome::Unreachable; // closed unanswered: the holder is ending
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return HandoverOutcome::Unreachable;
    }
}

// Needs a claim() that returned Primary. Senders that connected since then wait in the socket's
// queue and are served once the thread runs. m_listener is set only after start() has succeeded,
// so after a failure listen() can be called again.
Result<void> UnixInstanceChannel::listen(HandoffReceiver receiver)
{
    if (m_listen_fd < 0)
        return make_error("the instance name is not held");
    if (m_listener)
        return make_error("already receiving");
    auto listener = std::make_unique<Listener>(m_listen_fd, m_options, std::move(receiver));
    auto started = listener->start();
    if (!started)
        return started;
    m_listener = std::move(listener);
    return {};
}

// The order matters: the thread still uses the listening socket, and a successor may bind the name
// as soon as the lock is free. Each step checks its own state, so a second call, such as the
// destructor's, does nothing.
void UnixInstanceChannel::release()
{
    if (m_listener) {
        m_listener->stop();
        m_listener.reset();
    }
    if (m_listen_fd >= 0) {
        ::close(std::exchange(m_listen_fd, -1));
        // Still holding the lock, so the name removed is ours and not a successor's.
        ::unlink(m_socket_path.c_str());
    }
    if (m_lock_fd >= 0)
        ::close(std::exchange(m_lock_fd, -1));
}

} // namespace qf
