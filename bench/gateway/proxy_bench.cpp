// The gateway against nginx's own reverse proxy on loopback: the same keep-alive load generator
// sends the same requests to a stand-in upstream directly, through nginx-light (proxy_pass with an
// upstream keep-alive pool, started here from a configuration written to a temporary folder) and
// through the gateway (in a process of its own, as nginx is), at 1, 16 and 64 connections, in many
// short rounds, the two proxies in turn. Prints requests per second, p50 and p99 of each over all
// its rounds, each round's own figures and how many of the paired rounds each proxy won, each
// proxy's processor time and times run per request, the ratios gateway/nginx, what 1,000 idle
// connections cost the gateway (memory, threads, processor time), and the time to the first byte
// of a streamed answer.
#include "core/process/child_process.h"
#include "gateway/gateway_state.h"
#include "gateway/lifecycle.h"
#include "gateway/server/gateway_server.h"
#include "peers/http_peer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// GATEWAY_BENCH_SECONDS, GATEWAY_BENCH_ROUNDS and GATEWAY_BENCH_CONNECTIONS ("1,16") narrow or
// widen a run: at each point the upstream is loaded directly for `seconds`, then each proxy for
// twice that in `rounds` short rounds, the two proxies in turn.
std::chrono::seconds seconds = 3s;
int round_count = 10;  // GATEWAY_BENCH_ROUNDS: rounds per proxy and point
Clock::duration run_time = 600ms;  // one round's
// GATEWAY_BENCH_BODY (bytes): the load POSTs a JSON body of that size instead of a GET, as a
// model call does.
std::string load_body;

// One keep-alive connection that sends GET `path` (or POSTs `body` to it) and reads each answer to
// its end.
class Connection {
public:
    Connection(asio::io_context& io, unsigned port, std::string path, const std::string& body = {})
        : m_socket(io),
          m_request(body.empty() ? fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", path, port)
                                 : fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\ncontent-type: "
                                               "application/json\r\ncontent-length: {}\r\n\r\n{}",
                                               path, port, body.size(), body))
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
    double cpu_us = 0;  // the proxy's own processor time per request, whatever else loads the machine
    double wakes = 0;   // how often the proxy's threads were put on a processor, per request
};

// What the scheduler has given a proxy's threads so far: processor time and times run.
struct Ran {
    std::uint64_t ns = 0;
    std::uint64_t slices = 0;
    Ran& operator+=(const Ran& other)
    {
        ns += other.ns;
        slices += other.slices;
        return *this;
    }
};

// What the scheduler has given the threads of `pid` named `name` (all when empty).
Ran ran_by(pid_t pid, std::string_view name)
{
    Ran total;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (!name.empty() && comm != name)
            continue;
        // "time run (ns), time waited (ns), times run"
        Ran ran;
        std::uint64_t waited = 0;
        std::ifstream(task.path() / "schedstat") >> ran.ns >> waited >> ran.slices;
        total += ran;
    }
    return total;
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        std::string stat;
        std::getline(std::ifstream(entry.path() / "stat"), stat);
        // "pid (comm) state ppid …": the comm may hold blanks, so count from its closing bracket.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent)
            children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

double percentile_us(std::vector<Clock::duration>& samples, double share)
{
    if (samples.empty())
        return 0;
    const auto at = static_cast<std::size_t>(share * double(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + long(at), samples.end());
    return std::chrono::duration<double, std::micro>(samples[at]).count();
}

// What the rounds against one address gave: every exchange's time, over all of them.
struct Rounds {
    std::vector<Clock::duration> latencies;
    Clock::duration time{};
    Ran ran;  // the proxy's, when asked for
    std::vector<std::pair<double, double>> each;  // every round's own req/s and p99 µs, to show the spread

    Figures figures()
    {
        Figures figures;
        const auto count = double(latencies.size());
        if (count > 0) {
            figures.cpu_us = double(ran.ns) / 1000.0 / count;
            figures.wakes = double(ran.slices) / count;
        }
        figures.requests_per_second = count / std::chrono::duration<double>(time).count();
        figures.median_us = percentile_us(latencies, 0.5);
        figures.p99_us = percentile_us(latencies, 0.99);
        return figures;
    }
};

// One round of `length` at `connections` keep-alive connections, added to `rounds`.
void load(unsigned port, const std::string& path, int connections, Clock::duration length, Rounds& rounds,
          const std::function<Ran()>& cpu = {})
{
    const Ran cpu_before = cpu ? cpu() : Ran{};
    std::mutex mutex;
    std::vector<std::thread> threads;
    const std::size_t before = rounds.latencies.size();
    const auto end = Clock::now() + length;
    for (int index = 0; index < connections; ++index)
        threads.emplace_back([&] {
            std::vector<Clock::duration> mine;
            try {
                asio::io_context io;
                Connection connection(io, port, path, load_body);
                while (Clock::now() < end) {
                    const auto start = Clock::now();
                    connection.exchange();
                    mine.push_back(Clock::now() - start);
                }
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "port %u: a connection failed after %zu exchanges: %s\n", port, mine.size(),
                             failure.what());
            }
            std::lock_guard lock(mutex);
            rounds.latencies.insert(rounds.latencies.end(), mine.begin(), mine.end());
        });
    for (auto& thread : threads)
        thread.join();
    if (cpu) {
        const Ran after = cpu();
        rounds.ran += Ran{after.ns - cpu_before.ns, after.slices - cpu_before.slices};
    }
    rounds.time += length;
    std::vector<Clock::duration> round(rounds.latencies.begin() + long(before), rounds.latencies.end());
    rounds.each.emplace_back(double(round.size()) / std::chrono::duration<double>(length).count(),
                             percentile_us(round, 0.99));
}

void print_each(int connections, const char* path, const Rounds& rounds)
{
    std::string text;
    for (const auto& [requests_per_second, p99_us] : rounds.each)
        text += fmt::format(" {:.0f}/{:.0f}", requests_per_second, p99_us);
    std::printf("%-6d %-8s rounds (req/s / p99 µs):%s\n", connections, path, text.c_str());
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() / 2];
}

// Each gateway round against the nginx round next to it in time: how often the gateway was ahead.
void print_pairs(int connections, const Rounds& gateway, const Rounds& nginx)
{
    const std::size_t count = std::min(gateway.each.size(), nginx.each.size());
    std::vector<double> speed, tail;
    for (std::size_t index = 0; index < count; ++index) {
        speed.push_back(gateway.each[index].first / nginx.each[index].first);
        tail.push_back(gateway.each[index].second / nginx.each[index].second);
    }
    std::printf("%-6d paired rounds: gateway req/s ahead in %zd of %zu (median %.2f×), p99 lower in %zd of %zu "
                "(median %.2f×)\n",
                connections, std::ranges::count_if(speed, [](double ratio) { return ratio >= 1; }), count,
                median(speed), std::ranges::count_if(tail, [](double ratio) { return ratio <= 1; }), count,
                median(tail));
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

bool accepts(unsigned port)
{
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, error);
    return !error;
}

unsigned free_port()
{
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// nginx-light as a reverse proxy to `upstream_port`, from a configuration in a folder of its own;
// none when nginx is missing or does not come up.
struct Nginx {
    std::filesystem::path folder;
    std::optional<orvane::ChildProcess> process;
    unsigned port = 0;
    ~Nginx()
    {
        if (process)
            process->kill_tree(std::chrono::milliseconds(2000));
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

std::unique_ptr<Nginx> start_nginx(unsigned upstream_port, std::size_t workers)
{
    auto nginx = std::make_unique<Nginx>();
    char pattern[] = "/tmp/orvane-bench-nginx-XXXXXX";
    if (!::mkdtemp(pattern))
        return nullptr;
    nginx->folder = pattern;
    nginx->port = free_port();
    std::ofstream(nginx->folder / "nginx.conf") << fmt::format(R"(daemon off;
worker_processes {workers};
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    keepalive_requests 10000000;
    client_body_temp_path {folder}/body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
    upstream stand_in {{ server 127.0.0.1:{upstream}; keepalive 64; keepalive_requests 10000000; }}
    server {{
        listen 127.0.0.1:{port};
        location / {{
            proxy_pass http://stand_in/v1/;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_buffering off;
        }}
    }}
}}
)",
        fmt::arg("workers", workers), fmt::arg("folder", nginx->folder.string()),
        fmt::arg("upstream", upstream_port), fmt::arg("port", nginx->port));
    orvane::SpawnOptions options;
    options.argv = {"/usr/sbin/nginx", "-e", (nginx->folder / "error.log").string(), "-p", nginx->folder.string(),
                    "-c", (nginx->folder / "nginx.conf").string()};
    options.stdout_mode = orvane::Stdio::Null;
    options.stderr_mode = orvane::Stdio::Null;
    auto process = orvane::ChildProcess::spawn(options);
    if (!process)
        return nullptr;
    nginx->process = std::move(*process);
    for (int wait = 0; wait < 100 && !accepts(nginx->port); ++wait) {
        if (nginx->process->try_wait())
            return nullptr;
        std::this_thread::sleep_for(50ms);
    }
    return accepts(nginx->port) ? std::move(nginx) : nullptr;
}

long resident_kib(pid_t pid)
{
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return 0;
}

int thread_count(pid_t pid)
{
    int count = 0;
    if (DIR* tasks = ::opendir(fmt::format("/proc/{}/task", pid).c_str())) {
        while (const dirent* entry = ::readdir(tasks))
            count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

// The sockets `pid` holds open.
std::size_t socket_count(pid_t pid)
{
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), error)) {
        std::error_code unreadable;
        count += std::filesystem::read_symlink(entry.path(), unreadable).string().starts_with("socket:");
    }
    return count;
}

// The gateway being measured: in a process of its own by default, like nginx, so that neither
// proxy shares an address space with the load generator; in this one with GATEWAY_BENCH_IN_PROCESS=1.
struct Gateway {
    pid_t pid = 0;
    unsigned port = 0;
    std::size_t loops = 0;
    std::optional<orvane::ChildProcess> process;                 // apart
    std::shared_ptr<orvane::gateway::GatewayState> state;  // in this process
    std::size_t open_count() const
    {
        if (state) {
            const auto server = state->server_task.get();
            return server ? server->connection_count() : 0;
        }
        return socket_count(pid);
    }
};

// 1,000 connections that send nothing: what they cost the process that serves them.
void idle_connections(const Gateway& gateway)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const std::size_t open_before = gateway.state ? 0 : gateway.open_count();
    const long memory_before = resident_kib(gateway.pid);
    const int threads_before = thread_count(gateway.pid);
    asio::io_context io;
    std::vector<tcp::socket> sockets;
    for (int index = 0; index < 1000; ++index) {
        tcp::socket& socket = sockets.emplace_back(io);
        boost::system::error_code error;
        socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(gateway.port)}, error);
    }
    for (int wait = 0; wait < 200 && gateway.open_count() - open_before < 1000; ++wait)
        std::this_thread::sleep_for(10ms);
    const Ran idle_before = ran_by(gateway.pid, "gateway-io");
    std::this_thread::sleep_for(1s);
    const Ran idle_after = ran_by(gateway.pid, "gateway-io");
    std::printf("1,000 idle connections: %zu open at the gateway, memory %+.1f MB, threads %+d, processor time "
                "%.2f ms in 1 s\n",
                gateway.open_count() - open_before, double(resident_kib(gateway.pid) - memory_before) / 1024.0,
                thread_count(gateway.pid) - threads_before, double(idle_after.ns - idle_before.ns) / 1e6);
}

std::optional<orvane::ChildProcess> spawn_gateway_process(const std::string& upstream_url)
{
    orvane::SpawnOptions options;
    options.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "--serve", upstream_url};
    options.stdin_mode = orvane::Stdio::Pipe;  // its end tells the gateway to stop
    options.stderr_mode = orvane::Stdio::Null;
    auto process = orvane::ChildProcess::spawn(options);
    if (!process)
        return std::nullopt;
    return std::move(*process);
}

// The gateway's own process: serves `upstream_url` until its standard input ends, after printing
// "PORT LOOPS".
int serve(const std::string& upstream_url)
{
    spdlog::set_level(spdlog::level::warn);  // its standard output carries the port alone
    auto state = orvane::gateway::new_gateway_state();
    state->max_connections.set(4096);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const auto started = orvane::gateway::start_gateway(state, upstream_url, "sk-bench", 0);
    if (!started)
        return 1;
    std::printf("%u %zu\n", *started, state->server_task.get()->loop_count());
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    orvane::gateway::stop_gateway(*state);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--serve")
        return serve(argv[2]);
    using orvane::testing::HttpPeer;
    using orvane::testing::PeerRequest;
    using orvane::testing::PeerResponse;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is made, also into a file
    HttpPeer upstream;
    upstream.on("GET", "/v1/models", [](const PeerRequest&, PeerResponse& response) {
        response.headers = {{"Content-Type", "application/json"}};
        response.body = R"({"object":"list","data":[{"id":"stand-in-1"},{"id":"stand-in-2"}]})";
    });
    upstream.on("POST", "/v1/models", [](const PeerRequest&, PeerResponse& response) {
        response.headers = {{"Content-Type", "application/json"}};
        response.body = R"({"object":"list","data":[{"id":"stand-in-1"},{"id":"stand-in-2"}]})";
    });
    upstream.on("GET", "/v1/stream", [](const PeerRequest&, PeerResponse& response) {
        response.headers = {{"Content-Type", "text/event-stream"}};
        response.chunks = {"data: {\"n\":1}\n\n", "data: [DONE]\n\n"};
    });
    Gateway gateway;
    const std::string upstream_url = upstream.url("/v1");
    const char* in_process = std::getenv("GATEWAY_BENCH_IN_PROCESS");
    if (in_process && std::string_view(in_process) == "1") {
        gateway.state = orvane::gateway::new_gateway_state();
        gateway.state->max_connections.set(4096);
        const auto started = orvane::gateway::start_gateway(gateway.state, upstream_url, "sk-bench", 0);
        if (!started) {
            std::fprintf(stderr, "gateway did not start: %s\n", started.error().text.c_str());
            return 1;
        }
        gateway.pid = ::getpid();
        gateway.port = *started;
        gateway.loops = gateway.state->server_task.get()->loop_count();
    } else {
        gateway.process = spawn_gateway_process(upstream_url);
        std::string line;
        char byte = 0;
        while (gateway.process && ::read(gateway.process->stdout_fd(), &byte, 1) == 1 && byte != '\n')
            line += byte;
        std::istringstream(line) >> gateway.port >> gateway.loops;
        if (!gateway.process || gateway.port == 0) {
            std::fprintf(stderr, "the gateway's process did not start\n");
            return 1;
        }
        gateway.pid = gateway.process->pid();
    }
    const unsigned direct = upstream.port();
    const unsigned through = gateway.port;
    // nginx gets as many workers as the gateway has I/O threads.
    const std::size_t workers = gateway.loops;
    const auto nginx = start_nginx(direct, workers);
    std::printf("ports: upstream %u, gateway %u, nginx %u\n", direct, through, nginx ? nginx->port : 0);
    if (!nginx)
        std::printf("nginx-light did not start (is /usr/sbin/nginx installed?): its columns are left out\n");

    if (const char* seconds = std::getenv("GATEWAY_BENCH_SECONDS"))
        ::seconds = std::chrono::seconds(std::max(1, std::atoi(seconds)));
    if (const char* body = std::getenv("GATEWAY_BENCH_BODY")) {
        const auto size = static_cast<std::size_t>(std::max(24, std::atoi(body)));
        load_body = R"({"model":"m","input":")" + std::string(size - 24, 'x') + R"("})";
    }
    if (const char* rounds = std::getenv("GATEWAY_BENCH_ROUNDS"))
        round_count = std::max(1, std::atoi(rounds));
    run_time = Clock::duration(2 * ::seconds) / round_count;
    std::vector<int> points{1, 16, 64};
    if (const char* list = std::getenv("GATEWAY_BENCH_CONNECTIONS")) {
        points.clear();
        for (std::string_view rest = list; !rest.empty();) {
            const auto comma = rest.find(',');
            points.push_back(std::max(1, std::atoi(std::string(rest.substr(0, comma)).c_str())));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    std::printf("gateway and nginx proxy_pass on loopback (%d rounds of %lld ms each, taken together, keep-alive "
                "%s, small JSON answer, nginx with %zu workers, the gateway with as many I/O threads, %s)\n",
                round_count, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(run_time).count()),
                load_body.empty() ? "GET" : fmt::format("POST of {} bytes", load_body.size()).c_str(), workers, gateway.state ? "in this process" : "in its own process");
    std::printf("%-6s %-8s %12s %10s %10s %12s %10s\n", "conns", "path", "req/s", "p50 µs", "p99 µs", "cpu µs/req",
                "runs/req");
    const auto gateway_cpu = [&gateway] { return ran_by(gateway.pid, "gateway-io"); };
    const auto nginx_cpu = [&nginx] {
        Ran total;
        for (const pid_t worker : children_of(nginx->process->pid()))
            total += ran_by(worker, "");
        return total;
    };
    const auto print = [](int connections, const char* path, const Figures& figures) {
        std::printf("%-6d %-8s %12.0f %10.1f %10.1f %12.1f %10.2f\n", connections, path, figures.requests_per_second,
                    figures.median_us, figures.p99_us, figures.cpu_us, figures.wakes);
    };
    for (const int connections : points) {
        // Rounds in turn, nginx first in one and the gateway in the next (nginx, gateway, gateway,
        // nginx, …), so that a change in the machine's load during the point weighs on both alike.
        // Each proxy's figures are those of all its exchanges in all its rounds together.
        Rounds direct_rounds, nginx_rounds, gateway_rounds;
        load(direct, "/v1/models", connections, seconds, direct_rounds);
        for (int round = 0; round < round_count; ++round) {
            if (nginx && round % 2 == 0)
                load(nginx->port, "/models", connections, run_time, nginx_rounds, nginx_cpu);
            load(through, "/models", connections, run_time, gateway_rounds, gateway_cpu);
            if (nginx && round % 2 == 1)
                load(nginx->port, "/models", connections, run_time, nginx_rounds, nginx_cpu);
        }
        const Figures plain = direct_rounds.figures();
        const Figures proxied = gateway_rounds.figures();
        std::optional<Figures> proxied_by_nginx;
        if (nginx)
            proxied_by_nginx = nginx_rounds.figures();
        print(connections, "direct", plain);
        if (proxied_by_nginx)
            print(connections, "nginx", *proxied_by_nginx);
        print(connections, "gateway", proxied);
        if (nginx)
            print_each(connections, "nginx", nginx_rounds);
        print_each(connections, "gateway", gateway_rounds);
        if (nginx)
            print_pairs(connections, gateway_rounds, nginx_rounds);
        if (proxied_by_nginx)
            std::printf("%-6d gateway/nginx: req/s %.2f×, p50 %.2f×, p99 %.2f×, cpu per request %.2f×\n", connections,
                        proxied.requests_per_second / proxied_by_nginx->requests_per_second,
                        proxied.median_us / proxied_by_nginx->median_us, proxied.p99_us / proxied_by_nginx->p99_us,
                        proxied.cpu_us / proxied_by_nginx->cpu_us);
        std::printf("RATIO gateway_%d_conns %.2f %.2f us/request direct\n", connections,
                    1e6 / proxied.requests_per_second, 1e6 / plain.requests_per_second);
        if (proxied_by_nginx && connections == 16)
            std::printf("RATIO gateway_%d_conns_nginx %.2f %.2f us/request nginx proxy_pass\n", connections,
                        1e6 / proxied.requests_per_second, 1e6 / proxied_by_nginx->requests_per_second);
    }
    const double stream_direct = first_byte_median_us(direct, "/v1/stream");
    const double stream_through = first_byte_median_us(through, "/stream");
    std::printf("first byte of a streamed answer (median): direct %.1f µs, gateway %.1f µs, added %.1f µs\n",
                stream_direct, stream_through, stream_through - stream_direct);
    std::printf("RATIO stream_first_byte %.2f %.2f us direct\n", stream_through, stream_direct);
    idle_connections(gateway);
    std::printf("aims: gateway/nginx req/s >= 1.0 and p99 <= nginx's at every point; 1,000 idle connections "
                "< 20 MB and no threads\n");
    if (gateway.state)
        orvane::gateway::stop_gateway(*gateway.state);
    if (gateway.process) {
        gateway.process->close_stdin();
        gateway.process->wait();
    }
    return 0;
}
