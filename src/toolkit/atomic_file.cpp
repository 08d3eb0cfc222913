#include "toolkit/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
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

// Opens a new file for writing, failing with EEXIST when the name is taken. The C library's calls
// take the path in the system's own form, UTF-16 on Windows, where the older runtime also lacks
// fopen's "x" mode, so the file is created exclusively at the descriptor level there.
std::FILE* create_exclusively(std::filesystem::path const& path)
{
#ifdef _WIN32
    int const descriptor = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor < 0)
        return nullptr;
    std::FILE* file = ::_fdopen(descriptor, "wb");
    if (!file) {
        int const error = errno;
        ::_close(descriptor);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        errno = error;
    }
    return file;
#else
    return std::fopen(path.c_str(), "wbx");
#endif
}

// The data reaches the disk before the name does, so a crash after the rename cannot leave an
// empty or partial file under the real name.
bool flush_to_disk(std::FILE* file)
{
#ifdef _WIN32
    return ::_commit(::_fileno(file)) == 0;
#else
    return ::fsync(::fileno(file)) == 0;
#endif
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
        if (std::FILE* file = create_exclusively(temporary))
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
    ok = ok && flush_to_disk(file);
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
