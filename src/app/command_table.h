// The catalogue of every command the page can call: its exact name, arguments, managed state, mode
// and body. Names are matched byte for byte: no case folding, trimming or aliases.
#pragma once
#include "commands/frame.h"
#include <span>
#include <string_view>

namespace orvane::app {

// Every command, grouped by the subsystem that owns its body. Built once, on first use; any thread.
std::span<const commands::CommandSpec> command_table();

// The command named exactly `name`, or null. Allocates nothing (after the first call builds the
// index); any thread.
const commands::CommandSpec* find_command(std::string_view name);

}  // namespace orvane::app
