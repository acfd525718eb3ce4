#include "app/unimplemented_commands.h"

#include <iterator>

namespace orvane::app {

std::span<const std::string_view> unimplemented_commands()
{
#define ORVANE_NAME(name) #name,
    // The last, empty entry keeps the array valid when every command has landed.
    static constexpr std::string_view names[] = {ORVANE_UNIMPLEMENTED_COMMANDS(ORVANE_NAME) ""};
#undef ORVANE_NAME
    return std::span(names).first(std::size(names) - 1);
}

}  // namespace orvane::app
