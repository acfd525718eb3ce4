// One call of an application command from a page, as the dispatcher receives it.
#pragma once
#include "core/json_fwd.h"
#include <functional>
#include <memory>
#include <string>

namespace orvane::shell {

// Answers a call exactly once; later answers are ignored. Any thread.
class Responder {
public:
    // Receives ok and the value's JSON text, or false and the error text as a JSON string.
    using Send = std::function<void(bool ok, std::string json_text)>;
    explicit Responder(Send send);
    void resolve(const json& value) const;                 // {"ok": true, "value": value}
    void resolve_ordered(const ordered_json& value) const;  // the same, keeping the record's field order
    void reject(const std::string& error_text) const;     // {"ok": false, "error": text}
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

struct CommandMessage {
    std::string name;          // "get_app_version"
    std::string args_json;     // the page's argument object as JSON text ("{}" when none)
    std::string window_label;  // the calling window
    Responder responder;
};

// The application's command entry: returns false when it has no command of that name, and the
// shell then answers "Command {name} not found". Runs on the command thread, one message at a time
// in arrival order; an asynchronous command starts a task and returns at once.
using CommandHandler = std::function<bool(CommandMessage&)>;

}  // namespace orvane::shell
