// An MCP tool call through the program (the tool dispatch, the permission gate in mode "auto", the
// bridge and the kept connection) against the same call made by a small JSON-RPC client of this
// bench's own over its own pipes, both to the everything server from npm over standard streams, in
// one run: the median of many calls on a kept connection, interleaved, after a long warm-up, and the
// median of a few cold calls (the server started, initialised and called once). Prints one RATIO
// line for each.
#include "core/json.h"
#include "core/process/child_process.h"
#include "db/agent/mcp_servers.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "harness/tool_dispatch.h"
#include "mcp/connection_pool.h"
#include "support/source_dir.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kept_calls = 500;
constexpr int cold_calls = 9;
constexpr int warm_up_calls = 1000;  // node compiles the server's hot paths meanwhile

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[values.size() / 2];
}

double elapsed_us(Clock::time_point since)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

std::string server_script()
{
    return (orvane::testing::source_dir() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js").string();
}

// The bench's own client: one line a message, each answer found by its id.
class PlainClient {
public:
    PlainClient()
    {
        orvane::SpawnOptions options;
        options.argv = {"node", server_script(), "stdio"};
        options.stdin_mode = orvane::Stdio::Pipe;
        options.stderr_mode = orvane::Stdio::Null;
        m_child.emplace(orvane::ChildProcess::spawn(options).value());
        request("initialize", {{"protocolVersion", "2025-03-26"},
                               {"capabilities", json::object()},
                               {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});
        send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    }
    ~PlainClient() { m_child->kill_tree(std::chrono::milliseconds(1000)); }

    json request(const std::string& method, const json& params)
    {
        const long long id = ++m_id;
        send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
        while (true) {
            auto message = json::parse(read_line());
            if (message.contains("id") && message["id"] == id)
                return message;
        }
    }

private:
    void send(const json& message)
    {
        if (!m_child->write_stdin(message.dump() + "\n"))
            throw std::runtime_error("the server stopped reading");
    }

    std::string read_line()
    {
        while (true) {
            if (const auto end = m_pending.find('\n'); end != std::string::npos) {
                std::string line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return line;
            }
            char buffer[65536];
            const ssize_t got = ::read(m_child->stdout_fd(), buffer, sizeof buffer);
            if (got <= 0)
                throw std::runtime_error("the server ended");
            m_pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    std::optional<orvane::ChildProcess> m_child;
    std::string m_pending;
    long long m_id = 0;
};

}  // namespace

int main()
{
    orvane::testing::TempHome home;
    orvane::db::Database database = orvane::db::open_app_database().value();
    const auto seeded_servers = orvane::db::list_mcp_servers(database).value();
    for (const auto& seeded : seeded_servers)
        (void)orvane::db::remove_mcp_server(database, seeded.id);
    (void)orvane::db::insert_mcp_server(database, "every",
                                        {.name = "every", .transport = "stdio", .command = "node",
                                         .args = json::array({server_script(), "stdio"}).dump()});
    (void)orvane::db::write_setting(database, "harness_permission_mode", "auto");
    const json arguments = {{"message", "hi"}};
    auto& pool = orvane::mcp::McpConnectionPool::shared();

    const auto program_call = [&] {
        const auto text = orvane::harness::dispatch_plugin_tool("mcp__every__echo", nullptr, database, arguments);
        if (text != "Echo: hi")
            throw std::runtime_error("the program's call answered: " + text);
    };
    const auto plain_call = [&](PlainClient& client) {
        const auto answer = client.request("tools/call", {{"name", "echo"}, {"arguments", arguments}});
        if (answer["result"]["content"][0]["text"] != "Echo: hi")
            throw std::runtime_error("the plain call answered: " + answer.dump());
    };

    // Cold first, alternating, so both meet the same machine state.
    std::vector<double> program_cold;
    std::vector<double> plain_cold;
    const auto program_once = [&] {
        pool.close_all();
        const auto start = Clock::now();
        program_call();
        program_cold.push_back(elapsed_us(start) / 1000);
    };
    const auto plain_once = [&] {
        const auto start = Clock::now();
        PlainClient client;
        plain_call(client);
        plain_cold.push_back(elapsed_us(start) / 1000);
    };
    for (int run = 0; run < cold_calls; ++run) {
        // Each goes first in turn: a start costs seconds on a busy machine, and what ran just
        // before it weighs in.
        if (run % 2 == 0) {
            program_once();
            plain_once();
        } else {
            plain_once();
            program_once();
        }
    }

    PlainClient client;
    for (int warm = 0; warm < warm_up_calls; ++warm) {
        program_call();
        plain_call(client);
    }
    std::vector<double> program_kept;
    std::vector<double> plain_kept;
    for (int call = 0; call < kept_calls; ++call) {
        auto start = Clock::now();
        program_call();
        program_kept.push_back(elapsed_us(start));
        start = Clock::now();
        plain_call(client);
        plain_kept.push_back(elapsed_us(start));
    }
    pool.close_all();

    fmt::print("RATIO mcp_call_kept {:.2f} {:.2f} us own JSON-RPC client on a kept connection\n", median(program_kept),
               median(plain_kept));
    fmt::print("RATIO mcp_call_cold {:.2f} {:.2f} ms own client: start, initialise, call\n", median(program_cold),
               median(plain_cold));
    return 0;
}
