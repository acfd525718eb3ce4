// The cron parser and the next-time search on arbitrary text.
#include "workspace/cron_expression.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using orvane::workspace::CronExpression;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto expression = CronExpression::parse(orvane::workspace::normalize_cron_expression(text));
    if (!expression)
        return 0;
    const auto from = CronExpression::Clock::time_point(std::chrono::seconds(1'700'000'000));
    // The search only moves forward.
    if (const auto next = expression->next_at_or_after(from); next && *next < from)
        std::abort();
    return 0;
}
