// What a command body may take besides the page's arguments: the managed state that start-up
// registers, the application handle, and who called. Copied into each call, so an asynchronous
// body keeps its state alive for as long as its task runs.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvane {
class CancelToken;
}
namespace orvane::db {
class Database;
}
namespace orvane::gateway {
struct GatewayState;
}
namespace orvane::mcp {
class McpRegistry;
}
namespace orvane::shell {
class FrontEnd;
}

namespace orvane::commands {

// The program's windows, events and exit, as the shell provides them to command bodies.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Any thread: ends the event loop; the process then exits with `code`.
    virtual void request_exit(int code) = 0;
    // Any thread; never waits. `work` runs on the UI thread, the only one that may touch windows.
    virtual void post_to_ui(std::function<void(shell::FrontEnd&)> work) = 0;
    // Any thread: sends `event` with an already serialised payload to the pages of the window
    // `label`, or of every window when `label` is empty.
    virtual void emit(std::string_view event, std::string payload_json, std::string label = {}) = 0;
};

// The managed state a command declares it needs, by the name its missing-state error uses.
enum class Needs : unsigned {
    None = 0,
    Db = 1u << 0,       // `db`: the Database
    Gateway = 1u << 1,  // `state`: the GatewayState
    Mcp = 1u << 2,      // `reg`: the McpRegistry
    App = 1u << 3,      // `app`: the application handle
};
constexpr Needs operator|(Needs a, Needs b) { return Needs(unsigned(a) | unsigned(b)); }
constexpr bool has(Needs set, Needs item) { return (unsigned(set) & unsigned(item)) != 0; }

struct Context {
    // Null until start-up registers them; the frame refuses a command whose state is missing
    // before its body runs, so a body may dereference what its table entry names.
    std::shared_ptr<db::Database> db;
    std::shared_ptr<gateway::GatewayState> gateway;
    std::shared_ptr<mcp::McpRegistry> mcp;
    std::shared_ptr<AppHandle> app;

    // An async command's task token, raised when the runtime shuts down; null for a sync command.
    const CancelToken* cancel = nullptr;

    std::string command;       // the name of the command being run
    std::string window_label;  // the window whose page sent it
};

// The error text for state that start-up never registered: "state not managed for field `db` on
// command `get_setting`; …".
std::string state_missing_text(std::string_view state_name, std::string_view command);

}  // namespace orvane::commands
