#include "main/fatal.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace qf {

void fatal_stop(std::string_view message)
{
    // One unbuffered write, so the line is complete even though nothing is flushed afterwards.
    std::string line(message);
    line += '\n';
    char const* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t const written = ::write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    std::_Exit(fatal_exit_status);
}

} // namespace qf
