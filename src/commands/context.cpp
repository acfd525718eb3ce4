/*
 * Builds the error text for a command whose managed state was never registered, quoting both names
 * in backticks.
 */
#include "commands/context.h"

#include <fmt/format.h>

namespace orvane::commands {

std::string state_missing_text(std::string_view state_name, std::string_view command)
{
    return fmt::format("state not managed for field `{}` on command `{}`; it must be registered before the "
                       "command is used",
                       state_name, command);
}

}  // namespace orvane::commands
