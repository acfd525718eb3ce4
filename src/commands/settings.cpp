// The settings commands: any key, listed or not.
#include "commands/db_commands.h"

#include "core/json.h"
#include "db/settings.h"

#include <fmt/format.h>

namespace orvane::commands {

namespace {

// An absent key, a null and a value of another type all take the same way out, so a "value" of 5
// is also reported as a missing key.
Result<std::string> text_argument(const json& args, const char* command, const char* key)
{
    if (const auto value = args.find(key); value != args.end() && value->is_string())
        return value->get<std::string>();
    return fail(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command,
                            command, key));
}

}  // namespace

Result<ordered_json> get_setting(db::Database& database, const json& args)
{
    const auto key = TRY(text_argument(args, "get_setting", "key"));
    const auto value = TRY(db::read_setting(database, key));
    // TRY has already returned any read error, so an empty `value` here means only that nothing is
    // stored, and the page gets null.
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

Result<ordered_json> set_setting(db::Database& database, const json& args)
{
    const auto key = TRY(text_argument(args, "set_setting", "key"));
    // Both arguments are read before the write, so a bad value leaves the stored setting as it
    // was.
    const auto value = TRY(text_argument(args, "set_setting", "value"));
    TRY(db::write_setting(database, key, value));
    return ordered_json(nullptr);
}

}  // namespace orvane::commands
