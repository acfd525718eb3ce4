#include "app/unimplemented_commands.h"

namespace orvane::app {

std::span<const std::string_view> unimplemented_commands()
{
#define ORVANE_NAME(name) #name,
    static constexpr std::string_view names[] = {ORVANE_UNIMPLEMENTED_COMMANDS(ORVANE_NAME)};
#undef ORVANE_NAME
    return names;
}

}  // namespace orvane::app
