// The MCP conversation over a child's standard streams: newline-delimited JSON-RPC on its input
// and output, its standard error copied to a log file line by line. Closing (or destroying) the
// transport ends the child's whole process group. The reader of the child's output never writes:
// replies to the server's own requests go through a queue of their own, so a server that blocks
// on its output while a large request is being written is still read.
#pragma once
#include "mcp/transport.h"
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

namespace orvane {
class ChildProcess;
}

namespace orvane::mcp {

inline constexpr std::size_t max_stderr_log_bytes = 8u << 20;
// Replies to the server's requests waiting to be written; a request beyond them goes unanswered.
inline constexpr std::size_t max_queued_replies = 64;

class StdioTransport final : public McpTransport {
public:
    // Takes over `child`, whose input, output and error are piped. Its standard error goes to
    // `stderr_log` (appended; mode 0600; its first 8 MiB, then a note) or is drained and dropped
    // when none.
    static std::unique_ptr<StdioTransport> start(ChildProcess child, std::optional<std::filesystem::path> stderr_log);
    ~StdioTransport() override;

    Result<json> request(const json& request, const WaitLimit& limit, Delivery& delivery) override;
    Result<> notify(const json& notification) override;
    void close() override;
    bool ended() const override;
    void set_notification_handler(NotificationHandler handler) override;
    void set_end_handler(EndHandler handler) override;

    int pid() const;

private:
    struct Impl;
    explicit StdioTransport(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvane::mcp
