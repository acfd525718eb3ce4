// The gateway's cost on loopback: the same keep-alive client sends the same requests to a stand-in
// upstream directly and through the gateway, at 1, 16 and 64 connections. Prints requests per
// second, the latency the gateway adds (median and p99), the time to the first byte of a streamed
// answer, and the ratios.
#include "gateway/gateway_state.h"
#include "gateway/lifecycle.h"
#include "peers/http_peer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto run_time = 2s;

// One keep-alive connection that sends GET `path` and reads each answer to its end.
class Connection {
public:
    Connection(asio::io_context& io, unsigned port, std::string path)
        : m_socket(io), m_request(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", path, port))
    {
        m_socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        m_socket.set_option(tcp::no_delay(true));
    }

    // The time to the first body byte; the whole answer is read before it returns.
    Clock::duration exchange()
    {
        const auto start = Clock::now();
        asio::write(m_socket, asio::buffer(m_request));
        const std::size_t head_end = asio::read_until(m_socket, asio::dynamic_buffer(m_buffer), "\r\n\r\n");
        const std::string head = m_buffer.substr(0, head_end);
        m_buffer.erase(0, head_end);
        std::string lower = head;
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (const auto at = lower.find("content-length:"); at != std::string::npos) {
            const std::size_t length = std::stoul(lower.substr(at + 15));
            if (m_buffer.size() < length)
                asio::read(m_socket, asio::dynamic_buffer(m_buffer), asio::transfer_exactly(length - m_buffer.size()));
            const auto first_byte = Clock::now() - start;
            m_buffer.erase(0, length);
            return first_byte;
        }
        // Chunked: the first chunk's data marks the first byte; "0\r\n\r\n" the end.
        std::optional<Clock::duration> first_byte;
        for (;;) {
            const std::size_t line_end = asio::read_until(m_socket, asio::dynamic_buffer(m_buffer), "\r\n");
            const std::size_t size = std::stoul(m_buffer.substr(0, line_end), nullptr, 16);
            m_buffer.erase(0, line_end);
            if (m_buffer.size() < size + 2)
                asio::read(m_socket, asio::dynamic_buffer(m_buffer), asio::transfer_exactly(size + 2 - m_buffer.size()));
            if (!first_byte)
                first_byte = Clock::now() - start;
            m_buffer.erase(0, size + 2);
            if (size == 0)
                return *first_byte;
        }
    }

private:
    tcp::socket m_socket;
    std::string m_request;
    std::string m_buffer;
};

struct Figures {
    double requests_per_second = 0;
    double median_us = 0;
    double p99_us = 0;
};

double percentile_us(std::vector<Clock::duration>& samples, double share)
{
    if (samples.empty())
        return 0;
    const auto at = static_cast<std::size_t>(share * double(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + long(at), samples.end());
    return std::chrono::duration<double, std::micro>(samples[at]).count();
}

Figures load(unsigned port, const std::string& path, int connections)
{
    std::mutex mutex;
    std::vector<Clock::duration> latencies;
    std::atomic<std::size_t> count = 0;
    std::vector<std::thread> threads;
    const auto end = Clock::now() + run_time;
    for (int index = 0; index < connections; ++index)
        threads.emplace_back([&] {
            asio::io_context io;
            Connection connection(io, port, path);
            std::vector<Clock::duration> mine;
            while (Clock::now() < end) {
                const auto start = Clock::now();
                connection.exchange();
                mine.push_back(Clock::now() - start);
            }
            count += mine.size();
            std::lock_guard lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    for (auto& thread : threads)
        thread.join();
    Figures figures;
    figures.requests_per_second = double(count) / std::chrono::duration<double>(run_time).count();
    figures.median_us = percentile_us(latencies, 0.5);
    figures.p99_us = percentile_us(latencies, 0.99);
    return figures;
}

double first_byte_median_us(unsigned port, const std::string& path)
{
    asio::io_context io;
    Connection connection(io, port, path);
    std::vector<Clock::duration> samples;
    for (int round = 0; round < 300; ++round)
        samples.push_back(connection.exchange());
    return percentile_us(samples, 0.5);
}

}  // namespace

int main()
{
    using orvane::testing::HttpPeer;
    using orvane::testing::PeerRequest;
    using orvane::testing::PeerResponse;
    HttpPeer upstream;
    upstream.on("GET", "/v1/models", [](const PeerRequest&, PeerResponse& response) {
        response.headers = {{"Content-Type", "application/json"}};
        response.body = R"({"object":"list","data":[{"id":"stand-in-1"},{"id":"stand-in-2"}]})";
    });
    upstream.on("GET", "/v1/stream", [](const PeerRequest&, PeerResponse& response) {
        response.headers = {{"Content-Type", "text/event-stream"}};
        response.chunks = {"data: {\"n\":1}\n\n", "data: [DONE]\n\n"};
    });
    auto state = orvane::gateway::new_gateway_state();
    const auto started = orvane::gateway::start_gateway(state, upstream.url("/v1"), "sk-bench", 0);
    if (!started) {
        std::fprintf(stderr, "gateway did not start: %s\n", started.error().text.c_str());
        return 1;
    }
    const unsigned direct = upstream.port();
    const unsigned through = *started;

    std::printf("gateway proxy on loopback (%lld s per run, keep-alive GET, small JSON body)\n",
                static_cast<long long>(run_time.count()));
    std::printf("%-12s %14s %14s %7s %14s %14s\n", "connections", "direct req/s", "gateway req/s", "ratio",
                "added p50 µs", "added p99 µs");
    for (const int connections : {1, 16, 64}) {
        const auto plain = load(direct, "/v1/models", connections);
        const auto proxied = load(through, "/models", connections);
        std::printf("%-12d %14.0f %14.0f %7.2f %14.1f %14.1f\n", connections, plain.requests_per_second,
                    proxied.requests_per_second, proxied.requests_per_second / plain.requests_per_second,
                    proxied.median_us - plain.median_us, proxied.p99_us - plain.p99_us);
    }
    const double stream_direct = first_byte_median_us(direct, "/v1/stream");
    const double stream_through = first_byte_median_us(through, "/stream");
    std::printf("first byte of a streamed answer (median): direct %.1f µs, gateway %.1f µs, added %.1f µs, ratio %.2f\n",
                stream_direct, stream_through, stream_through - stream_direct, stream_through / stream_direct);
    std::printf("aims: ratio at 64 connections >= 0.90, added p99 < 1000 µs, added first byte < 1000 µs\n");
    orvane::gateway::stop_gateway(*state);
    return 0;
}
