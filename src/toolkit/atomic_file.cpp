#include "toolkit/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

namespace qf {

namespace {

// Tries for a fresh temporary name before giving up; a clash needs another writer to have drawn
// the same 64 random bits, so a second try practically always succeeds.
constexpr int temporary_name_attempts = 16;

std::string error_text(int error)
{
    return std::generic_category().message(error);
}

// A name beside the file: its name, a dot and 16 hex digits. Created exclusively ("x"), so two
// writers never share one, whatever their process or thread.
struct Temporary {
    std::filesystem::path path;
    std::FILE* file { nullptr };
};

Result<Temporary> create_temporary(std::filesystem::path const& path)
{
    thread_local std::mt19937_64 random { std::random_device {}() };
    int last_error = EEXIST;
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        char suffix[18];
        std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random()));
        auto temporary = path;
        temporary += suffix;
        if (std::FILE* file = std::fopen(temporary.c_str(), "wbx"))
            return Temporary { std::move(temporary), file };
        last_error = errno;
        if (last_error != EEXIST)
            break;
    }
    return make_error("cannot create a temporary file beside " + path.string() + ": " + error_text(last_error));
}

} // namespace

Result<void> write_file_atomically(std::filesystem::path const& path, std::string_view text)
{
    auto temporary = create_temporary(path);
    if (!temporary)
        return std::unexpected(temporary.error());
    std::FILE* file = temporary->file;
    errno = 0;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
#if __has_include(<unistd.h>)
    // The data reaches the disk before the name does, so a crash after the rename cannot leave an
    // empty or partial file under the real name.
    ok = ok && ::fsync(::fileno(file)) == 0;
#endif
    int const write_error = errno != 0 ? errno : EIO;
    ok = std::fclose(file) == 0 && ok;
    std::error_code ignored;
    if (!ok) {
        std::filesystem::remove(temporary->path, ignored);
        return make_error("cannot write " + temporary->path.string() + ": " + error_text(write_error));
    }
    std::error_code error;
    std::filesystem::rename(temporary->path, path, error);
    if (error) {
        std::filesystem::remove(temporary->path, ignored);
        return make_error("cannot replace " + path.string() + ": " + error.message());
    }
    return {};
}

} // namespace qf
