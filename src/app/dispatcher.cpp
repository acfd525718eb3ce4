#include "app/dispatcher.h"

#include "app/command_table.h"
#include "commands/frame.h"
#include "core/json.h"
#include "shell/bridge/shell.h"

namespace orvane::app {

bool dispatch_command(const commands::Context& context, shell::CommandMessage& message)
{
    const commands::CommandSpec* spec = find_command(message.name);
    if (!spec)
        return false;
    commands::Context call_context = context;
    call_context.window_label = message.window_label;
    // The page's text is parsed once here; anything but an object counts as no arguments.
    json arguments = parse_json(message.args_json).value_or(json());
    commands::handle_command(*spec, std::move(call_context), arguments, commands::Payload::Json,
                             [responder = message.responder](Result<ordered_json> answer) {
                                 if (answer)
                                     responder.resolve_ordered(*answer);
                                 else
                                     responder.reject(answer.error().text);
                             });
    return true;
}

namespace {

class ShellAppHandle final : public commands::AppHandle {
public:
    explicit ShellAppHandle(shell::Shell& shell) : m_shell(shell) {}
    void request_exit(int code) override { m_shell.request_exit(code); }
    void post_to_ui(std::function<void(shell::FrontEnd&)> work) override
    {
        m_shell.post_to_ui([&shell = m_shell, work = std::move(work)] { work(shell.front_end()); });
    }
    void emit(std::string_view event, std::string payload_json, std::string label) override
    {
        m_shell.send_event(event, std::move(payload_json), std::move(label));
    }

private:
    shell::Shell& m_shell;
};

}  // namespace

std::shared_ptr<commands::AppHandle> shell_app_handle(shell::Shell& shell)
{
    return std::make_shared<ShellAppHandle>(shell);
}

shell::CommandHandler command_handler(std::shared_ptr<const commands::Context> context)
{
    return [context = std::move(context)](shell::CommandMessage& message) {
        return dispatch_command(*context, message);
    };
}

}  // namespace orvane::app
