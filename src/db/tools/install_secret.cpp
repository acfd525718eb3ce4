// A secret made once is never replaced: a file of another form stays for the user to look at,
// since replacing it would make every stored key unreadable.
#include "db/tools/install_secret.h"

#include "core/files/regular_file.h"
#include "core/system_random.h"
#include "core/text/ascii.h"
#include "platform/paths.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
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

// Writes a new secret beside `file` and links it into place, so a reader never sees half a file
// and a secret another process made first is kept (the link then fails and that one is read).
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
    std::string temporary = (file.parent_path() / (std::string(install_secret_file_name) + ".XXXXXX")).string();
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (descriptor < 0)
        return std::nullopt;
    bool written = ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(descriptor) == 0;
    written = ::close(descriptor) == 0 && written;
    const bool linked = written && ::link(temporary.c_str(), file.c_str()) == 0;
    ::unlink(temporary.c_str());
    if (linked)
        return secret;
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
