// The one door from the shell to the command bodies: finds a command by its exact name and hands
// the whole message to the command frame.
#pragma once
#include "commands/context.h"
#include "shell/bridge/command_message.h"
#include <memory>

namespace orvane::shell {
class Shell;
}

namespace orvane::app {

// Looks `message.name` up in the catalogue. Known: the frame takes the message (a sync command is
// answered before this returns, an async one from its task) and the result is true. Unknown:
// nothing is answered and the result is false; the shell then answers "Command {} not found".
// The shell's command thread.
bool dispatch_command(const commands::Context& context, shell::CommandMessage& message);

// The shell's CommandHandler over `context`. Start-up may still fill `context` (the app handle,
// the state it registers) after building the handler, as long as it does so before the shell runs.
shell::CommandHandler command_handler(std::shared_ptr<const commands::Context> context);

// The application handle over the running shell, for `Context::app`. `shell` must outlive every
// command (the shell stops its command thread before it is destroyed; a task still running then
// must not use the handle).
std::shared_ptr<commands::AppHandle> shell_app_handle(shell::Shell& shell);

}  // namespace orvane::app
