#include "toolkit/opener_queue.h"

#include <memory>
#include <string_view>

namespace qf {

namespace {

constexpr std::string_view opener_busy_message = "too many open requests are waiting";

} // namespace

void OpenerQueue::enqueue(Job job, OpenDone done)
{
    // Shared, so that a refused request can still be answered after the queue dropped the task.
    auto shared_done = std::make_shared<OpenDone>(std::move(done));
    bool const queued = m_queue.post([job = std::move(job), shared_done] {
        auto outcome = job();
        if (*shared_done)
            (*shared_done)(std::move(outcome));
    });
    if (!queued && *shared_done)
        (*shared_done)(make_error(std::string(opener_busy_message)));
}

} // namespace qf
