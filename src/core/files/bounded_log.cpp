#include "core/files/bounded_log.h"

#include "core/files/in_place_write.h"
#include "core/files/regular_file.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// A pipe at the log's name is refused rather than waited on: a log line never holds its writer.
int open_for_append(const fs::path& file)
{
    auto opened = open_regular_file_for_writing(file, WriteOpen::Append, 0600, Links::Refuse);
    return opened ? opened->release() : -1;
}

// Failures leave a file where it was: the log then grows by one more line.
void move_older_copies(const fs::path& file, int older_files)
{
    for (int number = older_files; number >= 1; --number) {
        const fs::path from = number == 1 ? file : older_log_path(file, number - 1);
        std::error_code ignored;
        fs::rename(from, older_log_path(file, number), ignored);
    }
}

}  // namespace

fs::path older_log_path(const fs::path& file, int number)
{
    return file.parent_path() / fmt::format("{}.{}{}", file.stem().string(), number, file.extension().string());
}

void append_to_bounded_log(const fs::path& file, std::string_view line, LogBounds bounds)
{
    // Never destroyed: threads may still log while the process exits. Two writers must not both
    // move the copies along for one full file.
    static auto& writing = *new std::mutex;
    const std::lock_guard lock(writing);
    int descriptor = open_for_append(file);
    if (descriptor < 0)
        return;
    struct stat info {};
    if (::fstat(descriptor, &info) == 0 && info.st_size > 0 &&
        static_cast<std::uintmax_t>(info.st_size) + line.size() > bounds.max_bytes) {
        ::close(descriptor);
        move_older_copies(file, bounds.older_files);
        descriptor = open_for_append(file);
        if (descriptor < 0)
            return;
    }
    (void)write_all(descriptor, line);  // a lost line of a log is no failure
    ::close(descriptor);
}

}  // namespace orvane
