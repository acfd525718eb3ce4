// Failure as a value: every operation that can fail returns Result<T>, whose error carries the
// text the user reads and a detail for the log.
#pragma once
#include <expected>
#include <string>
#include <utility>

namespace orvane {

struct Error {
    std::string text;    // the system's own words, shown as they are
    std::string detail;  // errno, path, library message: logged, never shown
};

template <class T = void>
struct [[nodiscard]] Result : std::expected<T, Error> {
    using std::expected<T, Error>::expected;
    Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}
    Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
};

inline std::unexpected<Error> fail(std::string text, std::string detail = {})
{
    return std::unexpected(Error{std::move(text), std::move(detail)});
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace orvane

// Yields the value, or returns the error from the enclosing function. One TRY per statement.
#define TRY(expr)                                                               \
    ({                                                                          \
        auto&& try_result_ = (expr);                                            \
        if (!try_result_) [[unlikely]]                                          \
            return std::unexpected(std::move(try_result_).error());             \
        std::move(try_result_).value();                                         \
    })
