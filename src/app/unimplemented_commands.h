// The commands whose bodies have not landed yet, in one list. Each answers "未实现: {name}" after
// its arguments decode; never a made-up success. A subsystem that lands a body declares
// `Result<ordered_json> NAME(Context&, const json&)` in namespace orvane::commands in its own
// header, includes that header in command_table.cpp and deletes NAME here; the catalogue's line
// stays as it is (a name left here as well fails to compile, as a redeclaration).
#pragma once
#include "commands/frame.h"
#include <span>
#include <string_view>

#define ORVANE_UNIMPLEMENTED_COMMANDS(X) \
    /* end of the list */

namespace orvane::commands {

// A null body: the frame answers "未实现: {name}".
#define ORVANE_NOT_LANDED(name) inline constexpr Body name = nullptr;
ORVANE_UNIMPLEMENTED_COMMANDS(ORVANE_NOT_LANDED)
#undef ORVANE_NOT_LANDED

}  // namespace orvane::commands

namespace orvane::app {

// The names above, in catalogue order.
std::span<const std::string_view> unimplemented_commands();

}  // namespace orvane::app
