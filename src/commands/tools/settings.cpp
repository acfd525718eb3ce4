// The settings commands: any key, listed or not; a secret one (stored scrambled) as it reads back.
#include "commands/tools/db_commands.h"

#include "commands/frame.h"
#include "core/json.h"
#include "db/store/settings.h"

namespace orvane::commands {

Result<ordered_json> get_setting(db::Database& database, const json& args)
{
    const auto key = text_argument(args, "key");
    // A secret is answered as it reads back, as a provider's key is: never in its stored form, and
    // absent when it does not read back here.
    const auto value = TRY(db::is_secret_setting(key) ? db::read_secret_setting(database, key) : db::read_setting(database, key));
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

Result<ordered_json> set_setting(db::Database& database, const json& args)
{
    const auto key = text_argument(args, "key");
    const auto value = text_argument(args, "value");
    TRY(db::write_setting(database, key, value));
    return ordered_json(nullptr);
}

}  // namespace orvane::commands
