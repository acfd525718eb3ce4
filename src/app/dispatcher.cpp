#include "app/dispatcher.h"

#include "app/command_table.h"
#include "commands/frame.h"
#include "core/json.h"
#include "shell/bridge/shell.h"
#include "skills/packages/uploaded_package.h"

#include <algorithm>
#include <optional>
#include <string>

namespace orvane::app {

namespace {

// The commands whose arguments carry a skill package as Base64 ("data"), with room for their
// other, short members.
constexpr std::string_view package_commands[] = {"install_local_skill", "preview_local_skill", "upload_skill_local"};
constexpr std::size_t package_arguments_bytes =
    (skills::max_uploaded_package_bytes + 2) / 3 * 4 + 4 + (64u << 10);

// A refusal of the call by the length of its argument text alone, before it is parsed: a package
// past what an upload takes would only be refused after tens of megabytes were parsed and copied.
std::optional<std::string> refusal_by_length(const commands::CommandSpec& spec, std::size_t size)
{
    if (size > package_arguments_bytes && std::ranges::find(package_commands, spec.name) != std::end(package_commands))
        return skills::uploaded_package_too_big_text();
    return std::nullopt;
}

}  // namespace

bool dispatch_command(const commands::Context& context, shell::CommandMessage& message)
{
    const commands::CommandSpec* spec = find_command(message.name);
    if (!spec)
        return false;
    if (auto refusal = refusal_by_length(*spec, message.args_json.size())) {
        message.responder.reject(*refusal);
        return true;
    }
    commands::Context call_context = context;
    call_context.window_label = message.window_label;
    // The page's text is parsed once here, and not at all for a command that takes no arguments;
    // anything but an object counts as no arguments. The text goes as soon as it is parsed.
    json arguments = spec->args.empty() ? json::object() : parse_json(message.args_json).value_or(json());
    std::string().swap(message.args_json);
    commands::handle_command(*spec, std::move(call_context), std::move(arguments), commands::Payload::Json,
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
