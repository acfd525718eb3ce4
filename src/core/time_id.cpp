// Clock readings for row ids, record time stamps and the local minute stamps of prompts and memory
// files.
#include "core/time_id.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fmt/format.h>

namespace orvane {

std::string time_id_at(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    // floor keeps the nanosecond part in [0, 1e9) also before the epoch, so the id stays a
    // plain reading of the clock: seconds rounded down, then the nanoseconds past them.
    const auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch());
    const auto seconds = floor<std::chrono::seconds>(since_epoch);
    const auto nanos = since_epoch - duration_cast<nanoseconds>(seconds);
    return fmt::format("{}{}", seconds.count(), nanos.count());
}

std::string new_time_id()
{
    return time_id_at(std::chrono::system_clock::now());
}

std::int64_t unix_seconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t unix_millis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t unique_unix_millis()
{
    static std::atomic<std::int64_t> last{0};
    const std::int64_t now = unix_millis();
    std::int64_t previous = last.load();
    std::int64_t next;
    do
        next = std::max(now, previous + 1);
    while (!last.compare_exchange_weak(previous, next));
    return next;
}

std::string utc_rfc3339_text(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch());
    const auto whole = floor<seconds>(since_epoch);
    const auto nanos = (since_epoch - whole).count();
    const std::time_t stamp = whole.count();
    std::tm utc{};
    ::gmtime_r(&stamp, &utc);
    auto text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                            utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (nanos == 0)
        return text + "+00:00";
    if (nanos % 1'000'000 == 0)
        text += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
        text += fmt::format(".{:06}", nanos / 1'000);
    else
        text += fmt::format(".{:09}", nanos);
    return text + "+00:00";
}

std::string local_minute_text()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return std::string(text, length);
}

}  // namespace orvane
