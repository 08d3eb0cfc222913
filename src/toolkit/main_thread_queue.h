#pragma once

// The tasks that other threads hand to the main thread, run there in posting order. The list and
// its rules are the same on every system; a backend only supplies the wake-up that makes its loop
// call drain() soon (a GLib idle source, a message posted to a window).
//
// After quit: from close() on, post() refuses every task and returns false, and the tasks still
// queued never run; they are destroyed at once, so a worker waiting for one learns it then. A
// backend closes the queue when quit is asked for (and again when its loop ends), because from then
// on the windows are going: a queued show or navigate would act on a window the user has just
// closed, and whether it ran would depend on how many more events one system's loop dispatches
// before it returns. A task running as quit is asked for finishes; the tasks behind it do not run.

#include "toolkit/result.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace qf {

class MainThreadQueue {
public:
    using Task = std::function<void()>;
    // Asks the loop to call drain() on the main thread soon. Called with the queue's lock held and
    // only when no wake-up is outstanding, so it must only ask, never drain. Returns false when the
    // request could not be made (the system's message queue is full, its window is gone).
    using Waker = std::function<bool()>;
    // Takes one task for another queue; false when that queue refuses it.
    using Sink = std::function<bool(Task)>;

    // A queue without a waker only holds its tasks, in order, until hand_over(): what a stand-in
    // uses before the real loop exists.
    explicit MainThreadQueue(Waker = {});
    MainThreadQueue(MainThreadQueue const&) = delete;
    MainThreadQueue& operator=(MainThreadQueue const&) = delete;

    // Any thread. Queues `task` and wakes the loop if no wake-up is outstanding. Returns false, and
    // drops the task, once the queue is closed or when the wake-up fails.
    [[nodiscard]] bool post(Task task);

    // Main thread, when woken. Runs the tasks queued so far, in posting order, stopping as soon as
    // the queue is closed. A task posted by a running task runs in a later drain, after them.
    void drain();

    // Main thread. Applies the rule above: refuses from now on and destroys what is queued.
    void close();

    // Main thread. Gives every queued task, in order, to `sink` and closes this queue. Fails when
    // the sink refuses one; that task and the ones behind it are destroyed.
    [[nodiscard]] Result<void> hand_over(Sink const& sink);

private:
    Waker m_waker;
    std::mutex m_mutex;
    std::deque<Task> m_tasks;
    bool m_wake_pending { false };
    std::atomic<bool> m_closed { false }; // written under m_mutex; drain reads it between tasks
};

} // namespace qf
