// The browser bridge's rules, with a plain client: the token (link, cookie, header), the Host and
// Origin checks, the answer shapes of /ipc/invoke, the pages with their policy header, the preview
// frame, and events over the WebSocket.
#include "bridge_client.h"
#include "running_shell.h"
#include "support/peak_memory.h"
#include "support/temp_home.h"

#include "core/events.h"
#include "core/json.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include <filesystem>
#include <thread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;
using orvane::testing::BridgeReply;
using orvane::testing::bridge_request;
using orvane::testing::EventsClient;
using orvane::testing::Headers;
using orvane::testing::RunningShell;
using orvane::testing::TempHome;
namespace http = boost::beast::http;

bool version_handler(CommandMessage& message)
{
    if (message.name != "get_app_version")
        return false;
    message.responder.resolve("0.2.1");
    return true;
}

// TOKEN, PORT and OTHER_PORT in the texts are replaced by the running bridge's.
struct GateCase {
    const char* name;
    const char* target;
    const char* host;      // empty: "127.0.0.1:PORT"
    const char* header;    // "Name: value", or empty
    int status;
};

class BridgeGate : public ::testing::TestWithParam<GateCase> {};

std::string fill(std::string text, const RunningShell& shell)
{
    auto replace = [&](std::string_view from, const std::string& to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    replace("OTHER_PORT", std::to_string(shell.port() + 1));
    replace("PORT", std::to_string(shell.port()));
    replace("TOKEN", shell.token());
    return text;
}

TEST_P(BridgeGate, ServesOnlyTheTokenHolderUnderTheBridgesOwnHost)
{
    TempHome home;
    RunningShell running_shell(&version_handler);
    const GateCase& c = GetParam();
    Headers headers;
    if (const std::string header = fill(c.header, running_shell); !header.empty()) {
        const auto colon = header.find(": ");
        headers.emplace_back(header.substr(0, colon), header.substr(colon + 2));
    }
    const std::string host = fill(c.host, running_shell);
    const BridgeReply reply = bridge_request(running_shell.port(), http::verb::get, fill(c.target, running_shell),
                                             headers, {}, host.empty() ? std::nullopt : std::optional(host));
    EXPECT_EQ(reply.status, c.status) << reply.body;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BridgeGate,
    ::testing::Values(
        GateCase{"page_without_token", "/", "", "", 403},
        GateCase{"bootstrap_without_token", "/ipc/bootstrap?window=main", "", "", 403},
        GateCase{"bootstrap_with_header", "/ipc/bootstrap?window=main", "", "X-Orvane-Token: TOKEN", 200},
        GateCase{"bootstrap_with_cookie", "/ipc/bootstrap", "", "Cookie: a=b; orvane_token_PORT=TOKEN", 200},
        GateCase{"cookie_of_another_port", "/ipc/bootstrap", "", "Cookie: orvane_token_OTHER_PORT=TOKEN", 403},
        GateCase{"wrong_token_header", "/ipc/bootstrap", "", "X-Orvane-Token: TOKENx", 403},
        GateCase{"wrong_token_link", "/?token=nottoken", "", "", 403},
        GateCase{"localhost_host", "/ipc/bootstrap", "localhost:PORT", "X-Orvane-Token: TOKEN", 200},
        GateCase{"foreign_host", "/ipc/bootstrap", "attacker.example:PORT", "X-Orvane-Token: TOKEN", 403},
        GateCase{"host_without_port", "/ipc/bootstrap", "127.0.0.1", "X-Orvane-Token: TOKEN", 403},
        GateCase{"host_of_another_port", "/ipc/bootstrap", "127.0.0.1:OTHER_PORT", "X-Orvane-Token: TOKEN", 403},
        GateCase{"foreign_host_with_the_link", "/?token=TOKEN", "attacker.example:PORT", "", 403}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BrowserBridge, TheTokenLinkSetsAStrictHttpOnlyCookieAndRedirectsKeepingTheWindow)
{
    TempHome home;
    RunningShell running_shell(&version_handler);
    const auto reply = bridge_request(running_shell.port(), http::verb::get,
                                      "/?token=" + running_shell.token() + "&window=skill-overlay");
    ASSERT_EQ(reply.status, 303);
    EXPECT_EQ(reply.header("Location"), "/?window=skill-overlay");
    // A value that would end the header line travels encoded.
    const auto crafted = bridge_request(running_shell.port(), http::verb::get,
                                        "/?token=" + running_shell.token() + "&window=a%0D%0ASet-Cookie:%20x=y");
    EXPECT_EQ(crafted.header("Location"), "/?window=a%0D%0ASet-Cookie%3A%20x%3Dy");
    const std::string cookie = reply.header("Set-Cookie").value_or("");
    EXPECT_THAT(cookie, ::testing::StartsWith(fmt::format("orvane_token_{}={};", running_shell.port(),
                                                          running_shell.token())));
    EXPECT_THAT(cookie, ::testing::HasSubstr("HttpOnly"));
    EXPECT_THAT(cookie, ::testing::HasSubstr("SameSite=Strict"));

    const auto page = bridge_request(running_shell.port(), http::verb::get, "/",
                                     {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.header("Content-Type").value_or(""), ::testing::HasSubstr("text/html"));
    EXPECT_THAT(page.header("Content-Security-Policy").value_or(""), ::testing::HasSubstr("default-src 'self'"));
}

// The frame that shows untrusted HTML: behind the token like every page, under a policy of its own
// that lets inline scripts run but fetches nothing and sandboxes the document to an opaque origin.
TEST(BrowserBridge, ThePreviewFrameRunsScriptsUnderItsOwnSandboxingPolicy)
{
    TempHome home;
    RunningShell running_shell(&version_handler);
    EXPECT_EQ(bridge_request(running_shell.port(), http::verb::get, "/preview-frame.html").status, 403);
    const auto frame = bridge_request(running_shell.port(), http::verb::get, "/preview-frame.html",
                                      {{"X-Orvane-Token", running_shell.token()}});
    ASSERT_EQ(frame.status, 200);
    EXPECT_THAT(frame.header("Content-Type").value_or(""), ::testing::HasSubstr("text/html"));
    EXPECT_THAT(frame.body, ::testing::HasSubstr("document.write(data.html)"));
    const std::string policy = frame.header("Content-Security-Policy").value_or("");
    for (const char* directive : {"default-src 'none'", "script-src 'unsafe-inline'", "sandbox allow-scripts",
                                  "form-action 'none'", "base-uri 'none'"})
        EXPECT_THAT(policy, ::testing::HasSubstr(directive));
    for (const char* reach : {"'self'", "http", "connect-src", "allow-same-origin"})
        EXPECT_THAT(policy, ::testing::Not(::testing::HasSubstr(reach)));
    EXPECT_EQ(frame.header("Cache-Control"), "no-store");

    // The page that embeds it may frame the program's own documents.
    const auto page = bridge_request(running_shell.port(), http::verb::get, "/",
                                     {{"X-Orvane-Token", running_shell.token()}});
    EXPECT_THAT(page.header("Content-Security-Policy").value_or(""), ::testing::HasSubstr("frame-src 'self'"));
}

TEST(BrowserBridge, InvokeAnswersValuesErrorsAndClosesOnADroppedCall)
{
    TempHome home;
    RunningShell running_shell(&version_handler);
    const Headers auth = {{"X-Orvane-Token", running_shell.token()}, {"Content-Type", "application/json"}};
    auto invoke = [&](const std::string& cmd, const std::string& key, Headers headers) {
        return bridge_request(running_shell.port(), http::verb::post, "/ipc/invoke", headers,
                              dump_json(json{{"cmd", cmd}, {"args", json::object()}, {"window", "main"}, {"key", key}}));
    };
    const auto version = invoke("get_app_version", running_shell.key(), auth);
    EXPECT_EQ(version.status, 200);
    EXPECT_EQ(json::parse(version.body), (json{{"ok", true}, {"value", "0.2.1"}, {"after", 0}}));

    const auto unknown = invoke("nothing_here", running_shell.key(), auth);
    EXPECT_EQ(json::parse(unknown.body), (json{{"ok", false}, {"error", "Command nothing_here not found"}, {"after", 0}}));

    ::testing::internal::CaptureStderr();
    const auto dropped = invoke("get_app_version", "not-the-key", auth);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(dropped.status, 0) << "a call with a wrong key is never answered";

    Headers foreign = auth;
    foreign.emplace_back("Origin", "http://attacker.example");
    EXPECT_EQ(invoke("get_app_version", running_shell.key(), foreign).status, 403);
    // A sandboxed frame (the preview of untrusted HTML) calls from an opaque origin, even when a
    // browser sends it the cookie.
    Headers opaque = auth;
    opaque.emplace_back("Origin", "null");
    EXPECT_EQ(invoke("get_app_version", running_shell.key(), opaque).status, 403);
    Headers own = auth;
    own.emplace_back("Origin", fmt::format("http://127.0.0.1:{}", running_shell.port()));
    EXPECT_EQ(invoke("get_app_version", running_shell.key(), own).status, 200);
}

TEST(BrowserBridge, InvokeRefusesACallWhoseMembersAreOfTheWrongTypeAndKeepsServing)
{
    TempHome home;
    RunningShell running_shell(&version_handler);
    const Headers auth = {{"X-Orvane-Token", running_shell.token()}, {"Content-Type", "application/json"}};
    const auto post = [&](const json& body) {
        return bridge_request(running_shell.port(), http::verb::post, "/ipc/invoke", auth, dump_json(body));
    };
    const json call = {{"cmd", "get_app_version"}, {"args", json::object()}, {"window", "main"}, {"key", running_shell.key()}};
    for (const char* member : {"cmd", "window", "key"}) {
        for (const json& wrong : {json(5), json(nullptr), json::array()}) {
            json body = call;
            body[member] = wrong;
            EXPECT_EQ(post(body).status, 400) << member << " = " << wrong.dump();
        }
    }
    EXPECT_EQ(post(call).status, 200);
}

struct OriginCase {
    const char* name;
    const char* origin;   // empty: no Origin header; PORT replaced
    bool accepted;
};
class EventSocketOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(EventSocketOrigin, AcceptsOnlyTheBridgesOwnOrigin)
{
    TempHome home;
    RunningShell running_shell(&version_handler);
    Headers headers = {{"X-Orvane-Token", running_shell.token()}};
    if (const std::string origin = fill(GetParam().origin, running_shell); !origin.empty())
        headers.emplace_back("Origin", origin);
    EventsClient client;
    EXPECT_EQ(client.connect(running_shell.port(), "/ipc/events?window=main", headers), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Origins, EventSocketOrigin,
                         ::testing::Values(OriginCase{"own", "http://127.0.0.1:PORT", true},
                                           OriginCase{"own_localhost_name_under_another_host", "http://localhost:PORT",
                                                      false},
                                           OriginCase{"foreign", "http://attacker.example", false},
                                           OriginCase{"opaque_frame", "null", false},
                                           OriginCase{"none", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BrowserBridge, EventsReachThePagesOfTheirWindow)
{
    TempHome home;
    RunningShell running_shell(&version_handler);
    const Headers headers = {{"X-Orvane-Token", running_shell.token()},
                             {"Origin", fmt::format("http://127.0.0.1:{}", running_shell.port())}};
    EventsClient main_page, overlay_page;
    ASSERT_TRUE(main_page.connect(running_shell.port(), "/ipc/events?window=main", headers));
    ASSERT_TRUE(overlay_page.connect(running_shell.port(), "/ipc/events?window=skill-overlay", headers));
    // The sockets are registered on the UI thread once accepted; wait for that before emitting.
    ASSERT_TRUE(orvane::testing::eventually(5s, [&] {
        return running_shell.on_ui([&] { return running_shell.bridge().event_socket_count(); }) == 2;
    }));
    // Each socket starts with the number the next events count from.
    EXPECT_EQ(main_page.next(), R"({"seq":0})");
    EXPECT_EQ(overlay_page.next(), R"({"seq":0})");
    ASSERT_TRUE(running_shell.call_and_wait("plugin:event|emit_to",
                                            R"({"target":"skill-overlay","event":"ping","payload":1})").ok);
    EXPECT_EQ(overlay_page.next(), R"({"seq":1,"event":"ping","payload":1})");

    emit_json_event("tarnwell-toast", json{{"message", "你好"}, {"kind", "info"}});
    EXPECT_EQ(main_page.next(), R"({"seq":2,"event":"tarnwell-toast","payload":{"kind":"info","message":"你好"}})");
    EXPECT_EQ(overlay_page.next(), R"({"seq":2,"event":"tarnwell-toast","payload":{"kind":"info","message":"你好"}})");
}

// A command that emits events from a task thread, then answers from there.
bool emitting_handler(CommandMessage& message)
{
    if (message.name == "echo") {
        message.responder.resolve(json::parse(message.args_json));
        return true;
    }
    if (message.name == "emit_burst") {
        std::thread([responder = message.responder, count = json::parse(message.args_json).value("count", 0)] {
            for (int i = 0; i < count; ++i)
                emit_json_event("sandbox_output", json{{"line", i}});
            responder.resolve("done");
        }).detach();
        return true;
    }
    if (message.name == "blob") {
        message.responder.resolve(std::string(json::parse(message.args_json).value("bytes", std::size_t{0}), 'b'));
        return true;
    }
    if (message.name != "emit_then_answer")
        return false;
    std::thread([responder = message.responder] {
        for (int i = 0; i < 5; ++i)
            emit_json_event("chat-delta", json(i));
        responder.resolve("done");
    }).detach();
    return true;
}

// A call of tens of megabytes is read once: its argument object's text reaches the command where
// it lay in the body, neither parsed into values nor written out again on the way.
TEST(BrowserBridge, ALargeCallReachesItsCommandWithoutCopies)
{
    TempHome home;
    RunningShell running_shell([](CommandMessage& message) {
        if (message.name != "args_size")
            return false;
        message.responder.resolve(message.args_json.size());
        return true;
    });
    const std::string args = R"({"blob":")" + std::string(60u << 20, 'a') + R"("})";
    const std::string body = fmt::format(R"({{"cmd":"args_size","args":{},"key":"{}"}})", args, running_shell.key());
    const std::string request =
        fmt::format("POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Orvane-Token: {}\r\n"
                    "Content-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                    running_shell.port(), running_shell.token(), body.size()) +
        body;

    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(running_shell.port())});
    orvane::testing::set_socket_timeout(socket, 30s);
    const orvane::testing::PeakMemory peak;  // the test's own copies of the call are made already
    boost::asio::write(socket, boost::asio::buffer(request));
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    // The body itself is held once (60 MiB); a parse and a second writing of it would be twice more.
    EXPECT_LT(peak.growth(), 100u << 20);
    EXPECT_EQ(json::parse(response.body()), (json{{"ok", true}, {"value", args.size()}, {"after", 0}}));
}

struct Bridge {
    explicit Bridge(shell::EventQueueLimits limits = {});
    RunningShell shell;
    Headers auth = {{"X-Orvane-Token", shell.token()}, {"Content-Type", "application/json"}};
    BridgeReply invoke(const std::string& cmd, const std::string& args_json, std::string window = "main")
    {
        return bridge_request(shell.port(), http::verb::post, "/ipc/invoke", auth,
                              fmt::format(R"({{"cmd":"{}","args":{},"window":"{}","key":"{}"}})", cmd, args_json,
                                          window, shell.key()));
    }
    // Connects `page` to the main window's events as the page does and takes the first message,
    // which names no event yet.
    bool open_main_page(EventsClient& page)
    {
        return page.connect(shell.port(), "/ipc/events?window=main",
                            {{"X-Orvane-Token", shell.token()}, {"Origin", fmt::format("http://127.0.0.1:{}", shell.port())}}) &&
               page.next() == R"({"seq":0})";
    }
};

TEST(BrowserBridge, AReplyNamesTheLastEventItsWindowWasSentBeforeIt)
{
    TempHome home;
    Bridge bridge;
    EventsClient page;
    ASSERT_TRUE(bridge.open_main_page(page));
    for (int round = 1; round <= 20; ++round) {
        const auto reply = bridge.invoke("emit_then_answer", "{}");
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(json::parse(reply.body), (json{{"ok", true}, {"value", "done"}, {"after", round * 5}}));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(json::parse(page.next().value_or("null")).value("seq", 0), (round - 1) * 5 + i + 1);
    }
    // Another window's reply does not wait for events it was never sent.
    EXPECT_EQ(json::parse(bridge.invoke("echo", "{}", "skill-overlay").body)["after"], 0);
}

// A burst of events far past the bound of a socket's queue (a script printing line after line)
// reaches a page that keeps reading, whole and in order, instead of the page being cut off.
TEST(BrowserBridge, ABurstOfEventsReachesAPageThatKeepsReadingWhole)
{
    TempHome home;
    Bridge bridge;
    EventsClient page;
    ASSERT_TRUE(bridge.open_main_page(page));
    constexpr int burst = 100'000;
    // The page reads while the command emits; the thread joins on every way out.
    const std::jthread call([&] { EXPECT_EQ(bridge.invoke("emit_burst", fmt::format(R"({{"count":{}}})", burst)).status, 200); });
    for (int i = 1; i <= burst; ++i) {
        const auto message = page.next();
        ASSERT_TRUE(message) << "cut off after " << i - 1 << " events";
        const auto event = json::parse(*message);
        ASSERT_EQ(event.value("seq", 0), i);
        ASSERT_EQ(event["payload"]["line"], i - 1);
    }
}

// This process's resident memory in bytes.
std::size_t resident_bytes()
{
    std::size_t pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu %zu", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A page of the main window that reads its first message and then nothing, on a small receive
// buffer so that the bridge holds back what it sends soon.
struct StalledPage {
    EventsClient client;
    bool open(Bridge& bridge)
    {
        return client.connect(bridge.shell.port(), "/ipc/events?window=main",
                              {{"X-Orvane-Token", bridge.shell.token()},
                               {"Origin", fmt::format("http://127.0.0.1:{}", bridge.shell.port())}},
                              4096) &&
               client.next() == R"({"seq":0})";
    }
};

// Reads every event on its own thread, in order: how many arrived, and whether it was cut off.
struct ReadingPage {
    EventsClient client;
    std::atomic<int> received = 0;
    std::atomic<bool> cut_off = false;
    std::jthread reader;
    void read_until(int count)
    {
        reader = std::jthread([this, count] {
            while (received < count) {
                const auto message = client.next();
                if (!message || json::parse(*message).value("seq", 0) != received + 1) {
                    cut_off = true;
                    return;
                }
                ++received;
            }
        });
    }
};

Bridge::Bridge(shell::EventQueueLimits limits) : shell(&emitting_handler, limits) {}

// Pages that stopped reading hold back together no more than the bound over all sockets, each
// one's share of every event is the same text, and they are cut off once they hold the most: the
// program grows by far less than one copy of the events per page, gives the memory back, and a
// page that keeps reading gets every event.
TEST(BrowserBridge, StalledPagesStayUnderOneBoundOverAllSocketsWhileAReadingPageGetsEveryEvent)
{
    TempHome home;
    const shell::EventQueueLimits limits{.total_bytes = 16u << 20, .stall_time = std::chrono::hours(1)};
    Bridge bridge(limits);
    std::vector<std::unique_ptr<StalledPage>> stalled;
    for (int i = 0; i < 12; ++i) {
        stalled.push_back(std::make_unique<StalledPage>());
        ASSERT_TRUE(stalled.back()->open(bridge));
    }
    ReadingPage reading;
    ASSERT_TRUE(bridge.open_main_page(reading.client));
    ASSERT_TRUE(orvane::testing::eventually(5s, [&] {
        return bridge.shell.on_ui([&] { return bridge.shell.bridge().event_socket_count(); }) == 13;
    }));
    constexpr int events = 400;   // 64 KiB each: 25 MiB, 300 MiB as twelve copies
    reading.read_until(events);
    const std::size_t before = resident_bytes();
    const std::string line(64u << 10, 'x');
    std::size_t most_queued = 0, most_resident = 0;
    for (int i = 0; i < events; ++i) {
        emit_json_event("sandbox_output", json{{"line", line}});
        if (i % 10 == 9) {
            most_queued = std::max(most_queued, bridge.shell.on_ui([&] { return bridge.shell.bridge().queued_event_bytes(); }));
            most_resident = std::max(most_resident, resident_bytes());
            // The reading page keeps up, as a page does; the others fall behind by all of it.
            ASSERT_TRUE(orvane::testing::eventually(5s, [&] { return reading.cut_off || reading.received >= i - 40; }));
        }
    }
    reading.reader.join();
    EXPECT_FALSE(reading.cut_off) << "after " << reading.received << " events";
    EXPECT_EQ(reading.received, events);
    EXPECT_LE(most_queued, limits.total_bytes);
    EXPECT_LT(most_resident, before + (80u << 20)) << "grew by " << ((most_resident - before) >> 20) << " MiB";
    // Only the reading page is left, and what the others held is given back.
    EXPECT_TRUE(orvane::testing::eventually(5s, [&] {
        return bridge.shell.on_ui([&] { return bridge.shell.bridge().event_socket_count(); }) == 1;
    }));
    EXPECT_EQ(bridge.shell.on_ui([&] { return bridge.shell.bridge().queued_event_bytes(); }), 0u);
    EXPECT_TRUE(orvane::testing::eventually(5s, [&] { return resident_bytes() < before + (32u << 20); }))
        << "still " << ((resident_bytes() - before) >> 20) << " MiB above the start";
}

// A page that has read nothing of a large queue for the stall time is cut off without a further
// event to notice it; a page that reads stays and gets what comes next.
TEST(BrowserBridge, APageThatStopsReadingIsCutOffAfterTheStallTime)
{
    TempHome home;
    Bridge bridge({.stall_bytes = 64u << 10, .stall_time = 2s});
    StalledPage stalled;
    ASSERT_TRUE(stalled.open(bridge));
    ReadingPage reading;
    ASSERT_TRUE(bridge.open_main_page(reading.client));
    constexpr int events = 256;   // 32 KiB each: more than the kernel holds, far under the other bounds
    reading.read_until(events + 1);
    const std::string line(32u << 10, 'y');
    const auto emitted = std::chrono::steady_clock::now();
    for (int i = 0; i < events; ++i)
        emit_json_event("sandbox_output", json{{"line", line}});
    EXPECT_TRUE(orvane::testing::eventually(15s, [&] {
        return bridge.shell.on_ui([&] { return bridge.shell.bridge().event_socket_count(); }) == 1;
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - emitted, 2s);
    emit_json_event("sandbox_output", json{{"line", "last"}});
    reading.reader.join();
    EXPECT_FALSE(reading.cut_off);
    EXPECT_EQ(reading.received, events + 1);
}

// An event shared by several sockets counts once against the bound over all of them, so pages
// that keep reading keep their sockets however many there are; past the bound only the page behind
// the others (here one that stopped reading) is cut off.
TEST(BrowserBridge, ASharedEventCountsOnceAndOnlyThePageBehindIsCutOff)
{
    TempHome home;
    const shell::EventQueueLimits limits{.total_bytes = 16u << 20, .stall_time = std::chrono::hours(1)};
    Bridge bridge(limits);
    StalledPage stalled;
    ASSERT_TRUE(stalled.open(bridge));
    constexpr int events = 8;   // 6 MiB each: three readers' copies of one are past the bound
    std::vector<std::unique_ptr<ReadingPage>> reading;
    for (int i = 0; i < 3; ++i) {
        reading.push_back(std::make_unique<ReadingPage>());
        ASSERT_TRUE(bridge.open_main_page(reading.back()->client));
        reading.back()->read_until(events);
    }
    ASSERT_TRUE(orvane::testing::eventually(5s, [&] {
        return bridge.shell.on_ui([&] { return bridge.shell.bridge().event_socket_count(); }) == 4;
    }));
    const std::string line(6u << 20, 'z');
    for (int i = 1; i <= events; ++i) {
        emit_json_event("sandbox_output", json{{"line", line}});
        // The readers keep up, one event at a time.
        ASSERT_TRUE(orvane::testing::eventually(10s, [&] {
            return std::ranges::all_of(reading, [&](const auto& page) { return page->cut_off || page->received >= i; });
        }));
    }
    for (auto& page : reading) {
        page->reader.join();
        EXPECT_FALSE(page->cut_off) << "after " << page->received << " events";
        EXPECT_EQ(page->received, events);
    }
    EXPECT_EQ(bridge.shell.on_ui([&] { return bridge.shell.bridge().event_socket_count(); }), 3u);
    EXPECT_EQ(bridge.shell.on_ui([&] { return bridge.shell.bridge().queued_event_bytes(); }), 0u);
}

// As the loop ends, every page's socket is cut off and let go with what its queue held, a page
// that reads and one that stopped reading alike: nothing the sockets hold outlives the front end.
TEST(BrowserBridge, TheLoopsEndCutsOffAndLetsGoEverySocket)
{
    TempHome home;
    Bridge bridge({.stall_time = std::chrono::hours(1)});
    StalledPage stalled;
    ASSERT_TRUE(stalled.open(bridge));
    EventsClient reading;
    ASSERT_TRUE(bridge.open_main_page(reading));
    ASSERT_TRUE(orvane::testing::eventually(5s, [&] {
        return bridge.shell.on_ui([&] { return bridge.shell.bridge().event_socket_count(); }) == 2;
    }));
    // 8 MiB: more than the kernel holds for the stalled page, however far its buffers have grown.
    const std::string line(32u << 10, 'z');
    for (int i = 0; i < 256; ++i)
        emit_json_event("sandbox_output", json{{"line", line}});
    ASSERT_TRUE(orvane::testing::eventually(5s, [&] {
        return bridge.shell.on_ui([&] { return bridge.shell.bridge().queued_event_bytes(); }) > 0;
    }));
    bridge.shell.end();
    EXPECT_EQ(bridge.shell.bridge().event_socket_count(), 0u);
    EXPECT_EQ(bridge.shell.bridge().queued_event_bytes(), 0u);
    // The reading page comes to the end of what was sent before, then to the socket's end.
    bool closed = false;
    for (int i = 0; i < 1000 && !closed; ++i)
        closed = !reading.next();
    EXPECT_TRUE(closed);
}

TEST(BrowserBridge, ArgumentsNestedTooDeepAreRefusedAndALoneSurrogateReadsAsReplacement)
{
    TempHome home;
    Bridge bridge;
    const auto deep = bridge.invoke("echo", R"({"a":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}");
    EXPECT_EQ(deep.status, 200);
    EXPECT_EQ(json::parse(deep.body), (json{{"ok", false}, {"error", "JSON 嵌套超过 512 层"}}));

    const auto cut = bridge.invoke("echo", R"({"text":"表情\ud83d"})");
    EXPECT_EQ(cut.status, 200);
    EXPECT_EQ(json::parse(cut.body)["value"], (json{{"text", "表情\xEF\xBF\xBD"}}));
}

TEST(BrowserBridge, RefusesARequestWithTwoHostHeaders)
{
    TempHome home;
    Bridge bridge;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(bridge.shell.port())});
    orvane::testing::set_socket_timeout(socket, 5s);
    const std::string request = fmt::format("GET /ipc/bootstrap HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nHost: evil.example\r\n"
                                            "X-Orvane-Token: {}\r\nConnection: close\r\n\r\n",
                                            bridge.shell.port(), bridge.shell.token());
    boost::asio::write(socket, boost::asio::buffer(request));
    std::string answer;
    boost::beast::error_code error;
    boost::asio::read(socket, boost::asio::dynamic_buffer(answer), error);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer;
}

TEST(BrowserBridge, IdleConnectionsBeyondTheCapMakeRoomForNewCalls)
{
    TempHome home;
    Bridge bridge;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1024)
        GTEST_SKIP() << "too few descriptors allowed";
    const rlimit raised{std::max<rlim_t>(limit.rlim_cur, 1024), limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> hoard;
    for (int i = 0; i < 300; ++i) {
        auto& socket = hoard.emplace_back(io);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(bridge.shell.port())});
    }
    const auto reply = bridge.invoke("echo", R"({"a":1})");
    EXPECT_EQ(reply.status, 200);
    // The oldest idle connections were closed by the bridge: they read the end.
    const auto closed = [&] {
        int count = 0;
        for (auto& socket : hoard) {
            char byte = 0;
            count += ::recv(socket.native_handle(), &byte, 1, MSG_DONTWAIT) == 0;
        }
        return count;
    };
    EXPECT_TRUE(orvane::testing::eventually(5s, [&] { return closed() >= 300 - 256; })) << closed();
    hoard.clear();
    setrlimit(RLIMIT_NOFILE, &limit);
}

sockaddr_in loopback_address(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A page's call of an answer of `bytes` on a socket with a small receive buffer, which takes of the
// answer only what it is asked to.
struct AnswerReader {
    int fd = -1;
    ~AnswerReader()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool call(Bridge& bridge, std::size_t bytes, int receive_buffer = 4096)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        const timeval bound{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        const sockaddr_in address = loopback_address(bridge.shell.port());
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return false;
        const std::string body = fmt::format(R"({{"cmd":"blob","args":{{"bytes":{}}},"window":"main","key":"{}"}})",
                                             bytes, bridge.shell.key());
        const std::string request = fmt::format(
            "POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Orvane-Token: {}\r\nContent-Type: application/json\r\n"
            "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
            bridge.shell.port(), bridge.shell.token(), body.size(), body);
        return ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }
    // Whether some of the answer waits to be read.
    bool answer_begun() const
    {
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
    }
    // Reads up to `bytes` more, pausing `pause` after each read; the bytes it read before the end.
    std::size_t read(std::size_t bytes, std::chrono::milliseconds pause = 0ms)
    {
        std::size_t total = 0;
        char chunk[16384];
        while (total < bytes) {
            const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, bytes - total), 0);
            if (got <= 0)
                break;
            total += static_cast<std::size_t>(got);
            std::this_thread::sleep_for(pause);
        }
        return total;
    }
};

// An answer whose page stopped reading it (here after its first bytes) is cut off after the event
// sockets' stall time, as they are; a page that reads slowly but on gets all of an answer that
// takes longer than that to go out.
TEST(BrowserBridge, AnAnswerItsPageStopsReadingIsCutOffAfterTheStallTime)
{
    TempHome home;
    Bridge bridge({.stall_time = 1s});
    constexpr std::size_t stalled_bytes = 8u << 20;
    AnswerReader stalled;
    ASSERT_TRUE(stalled.call(bridge, stalled_bytes));
    ASSERT_EQ(stalled.read(1000), 1000u);
    AnswerReader slow;
    ASSERT_TRUE(slow.call(bridge, 2u << 20, 16384));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_GT(slow.read(std::size_t{1} << 30, 10ms), 2u << 20);
    EXPECT_GT(std::chrono::steady_clock::now() - started, 1s) << "the slow page did not outlast the stall time";
    std::this_thread::sleep_for(1500ms);
    EXPECT_LT(stalled.read(stalled_bytes), stalled_bytes - 1000) << "the stalled answer was held for its page";
}

// Connections whose pages stopped reading their answers count among those that make room at the
// connection cap, the longest stalled first, so they cannot lock the page out. (A lower cap than
// the program's keeps the answers that outgrow the kernel's buffers few.)
TEST(BrowserBridge, StalledAnswersAtTheCapMakeRoomForNewCallsLongestStalledFirst)
{
    TempHome home;
    Bridge bridge({.stall_time = std::chrono::hours(1)});
    constexpr int cap = 12;
    bridge.shell.on_ui([&] { bridge.shell.bridge().set_connection_cap(cap); });
    constexpr std::size_t answer_bytes = 8u << 20;
    std::vector<AnswerReader> hoard(cap);
    for (auto& reader : hoard) {
        ASSERT_TRUE(reader.call(bridge, answer_bytes));
        ASSERT_TRUE(orvane::testing::eventually(10s, [&] { return reader.answer_begun(); }));
        std::this_thread::sleep_for(20ms);   // the first stalls first
    }
    // The oldest connection's page reads on: the one behind it has waited longest now.
    const std::size_t first_read = hoard.front().read(3u << 20);
    ASSERT_GT(first_read, 0u);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(bridge.invoke("echo", R"({"a":1})").status, 200);
    std::vector<std::size_t> received;
    for (auto& reader : hoard)
        received.push_back(reader.read(answer_bytes * 2));
    received[0] += first_read;
    EXPECT_LT(received[1], answer_bytes) << "the longest stalled answer was not the one cut";
    for (std::size_t i = 0; i < received.size(); ++i)
        EXPECT_TRUE(i == 1 || received[i] > answer_bytes) << i << " got " << received[i];
}

TEST(BrowserBridge, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinning)
{
    TempHome home;
    Bridge bridge;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const auto open_now = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator());
    const rlimit lowered{static_cast<rlim_t>(open_now + 40), limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Connect until this process has no descriptor left: the last connections wait in the
    // bridge's backlog, which cannot accept them.
    std::vector<int> clients;
    const sockaddr_in address = loopback_address(bridge.shell.port());
    for (;;) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0)
            break;
        clients.push_back(client);
        if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            break;
    }
    const auto cpu_seconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double before = cpu_seconds();
    std::this_thread::sleep_for(500ms);
    const double spent = cpu_seconds() - before;
    for (const int client : clients)
        ::close(client);
    setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_LT(spent, 0.2) << "the accept loop spun";
    EXPECT_EQ(bridge.invoke("echo", R"({"a":1})").status, 200);
}

// With few descriptors left, a backlog of idle connections (held by another process) is worked
// through by closing idle ones, without a pause per connection, so a call behind them is answered
// in about the time it takes, not in a tenth of a second per waiting connection.
TEST(BrowserBridge, ACallBehindABacklogOfIdleConnectionsIsNotHeldWhenDescriptorsRunOut)
{
    TempHome home;
    Bridge bridge;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1024)
        GTEST_SKIP() << "too few descriptors allowed";
    // The call's own socket exists before the limit is lowered; it connects behind the backlog.
    const int caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(caller, 0);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const auto open_now = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator());
    const rlimit lowered{static_cast<rlim_t>(open_now + 40), limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const sockaddr_in address = loopback_address(bridge.shell.port());
    const pid_t holder = ::fork();
    if (holder == 0) {
        // Only system calls here: the parent has threads.
        ::setrlimit(RLIMIT_NOFILE, &limit);
        for (int i = 0; i < 300; ++i) {
            const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
            if (idle < 0 || ::connect(idle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                ::_exit(1);
        }
        (void)::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(holder, 0);
    char byte = 0;
    const bool held = ::read(ready[0], &byte, 1) == 1;
    const auto started = std::chrono::steady_clock::now();
    int status = -1;
    std::string answer;
    if (held && ::connect(caller, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string body = fmt::format(R"({{"cmd":"echo","args":{{"a":1}},"window":"main","key":"{}"}})", bridge.shell.key());
        const std::string request = fmt::format(
            "POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Orvane-Token: {}\r\nContent-Type: application/json\r\n"
            "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
            bridge.shell.port(), bridge.shell.token(), body.size(), body);
        const timeval bound{60, 0};
        setsockopt(caller, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        if (::send(caller, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char chunk[4096];
            for (ssize_t got; (got = ::recv(caller, chunk, sizeof chunk, 0)) > 0;)
                answer.append(chunk, static_cast<std::size_t>(got));
            status = answer.starts_with("HTTP/1.1 200") ? 200 : 0;
        }
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(caller);
    ::close(ready[0]);
    ::close(ready[1]);
    setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_TRUE(held) << "the holder could not connect";
    EXPECT_EQ(status, 200) << answer;
    EXPECT_LT(waited, 10s) << "a pause per waiting connection would take about 30 s";
}

}  // namespace
}  // namespace orvane::shell
