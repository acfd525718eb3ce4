// A secret made once is never replaced: a file of another form stays for the user to look at,
// since replacing it would make every stored key unreadable.
#include "db/tools/install_secret.h"

#include "core/files/regular_file.h"
#include "core/system_random.h"
#include "core/text/ascii.h"
#include "platform/paths.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace orvane::db {

namespace fs = std::filesystem;

namespace {

// The secret as 64 hex digits (one line feed may follow); none for any other content.
std::optional<InstallSecret> read_secret(const fs::path& file, int& error)
{
    // A pipe, device or folder in its place is unreadable, never waited on.
    auto opened = open_regular_file(file, 4096, Links::Refuse);
    if (!opened) {
        error = opened.error().code;
        return std::nullopt;
    }
    const int descriptor = opened->descriptor.get();
    char text[80];
    std::size_t length = 0;
    for (ssize_t got; length < sizeof text && (got = ::read(descriptor, text + length, sizeof text - length)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    error = 0;
    std::string_view digits(text, length);
    if (digits.ends_with('\n'))
        digits.remove_suffix(1);
    if (digits.size() != 64)
        return std::nullopt;
    InstallSecret secret{};
    for (std::size_t i = 0; i < secret.size(); ++i) {
        const int high = hex_digit_value(digits[2 * i]);
        const int low = hex_digit_value(digits[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        secret[i] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return secret;
}

bool random_bytes(InstallSecret& secret)
{
    try {
        fill_system_random(secret);
        return true;
    } catch (const std::runtime_error&) {
        return false;  // without the kernel's randomness no secret is made
    }
}

// Whether a link or rename failed only because the file system has no such operation (vfat, exFAT,
// many network and FUSE mounts), rather than because a file is there or the folder refuses.
bool unsupported_here(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == EMLINK || error == ENOSYS ||
           error == EINVAL;
}

bool write_whole(int descriptor, std::string_view text)
{
    bool written = ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(descriptor) == 0;
    return ::close(descriptor) == 0 && written;
}

// Puts the written draft in place without replacing a file another process made first: a hard
// link, else a rename that refuses an existing target. 0, or the errno of the last way tried.
int place_draft(const std::string& draft, const fs::path& file)
{
    if (::link(draft.c_str(), file.c_str()) == 0)
        return 0;
    int error = errno;
    if (!unsupported_here(error))
        return error;
    if (::renameat2(AT_FDCWD, draft.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
}

// Writes a new secret beside `file` and puts it in place whole, so a reader never sees half a
// file, and a secret another process made first is kept (placing then fails and that one is read).
// Where the file system can neither link nor rename without replacing, the secret is written at its
// name directly, made with O_EXCL for the same reason.
std::optional<InstallSecret> make_secret(const fs::path& file)
{
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    InstallSecret secret{};
    if (!random_bytes(secret))
        return std::nullopt;
    std::string text;
    append_hex(text, secret);
    text += '\n';
    std::string draft = (file.parent_path() / (std::string(install_secret_file_name) + ".XXXXXX")).string();
    const int descriptor = ::mkostemp(draft.data(), O_CLOEXEC);  // mode 0600
    if (descriptor < 0)
        return std::nullopt;
    int placed = write_whole(descriptor, text) ? place_draft(draft, file) : EIO;
    ::unlink(draft.c_str());
    if (unsupported_here(placed)) {
        const int direct = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        placed = direct < 0 ? errno : write_whole(direct, text) ? 0 : EIO;
        if (placed == EIO)
            ::unlink(file.c_str());  // only this call's own file: O_EXCL made it
    }
    if (placed == 0)
        return secret;
    if (placed != EEXIST)
        spdlog::warn("[Database] install secret {} cannot be made: {}", file.string(), file_error_text(FileError{placed}));
    int error = 0;
    return read_secret(file, error);
}

}  // namespace

std::optional<InstallSecret> install_secret()
{
    // Never destroyed: a key may still be read while the process exits.
    static auto& mutex = *new std::mutex;
    static auto& known = *new std::map<fs::path, std::optional<InstallSecret>>;  // guarded by mutex
    const fs::path file = platform::app_data_dir() / install_secret_file_name;
    const std::lock_guard lock(mutex);
    if (const auto found = known.find(file); found != known.end())
        return found->second;
    int error = 0;
    auto secret = read_secret(file, error);
    if (!secret && error == ENOENT)
        secret = make_secret(file);
    if (!secret)
        spdlog::warn("[Database] install secret {} unusable ({}): stored keys are scrambled without it", file.string(),
                     error != 0 ? file_error_text(FileError{error}) : std::string("not 64 hex digits"));
    known.emplace(file, secret);
    return secret;
}

}  // namespace orvane::db
