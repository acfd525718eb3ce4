#include "gateway/proxy.h"

#include "gateway/forwarded_headers.h"
#include "gateway/gateway_state.h"
#include "gateway/loopback_guard.h"
#include "gateway/request_log.h"
#include "gateway/upstream_client.h"
#include "gateway/upstream_url.h"

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <strings.h>

namespace orvane::gateway {

namespace {

// The gateway's own answer: plain text, no content type. `keep_alive` only when the caller's body
// has been read (or there was none), so the next request starts where it should.
ProxyOutcome own_answer(CallerWriter& writer, const CallerRequest& request, int status, std::string_view text)
{
    const bool keep_alive = request.keep_alive && (!request.has_body || request.body_complete());
    const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    const std::string head = fmt::format("HTTP/1.{} {} {}\r\ncontent-length: {}\r\n{}\r\n", request.version == 10 ? 0 : 1,
                                         status, std::string_view(reason.data(), reason.size()), text.size(),
                                         keep_alive ? "" : "connection: close\r\n");
    const bool written = writer.write({head, text});
    return {keep_alive && written};
}

bool has_no_body(const std::string& method, int status)
{
    return method == "HEAD" || (status >= 100 && status < 200) || status == 204 || status == 304;
}

enum class Framing { None, Length, Chunked, Close };

// The answer on its way back: the head as soon as the upstream's head arrived, then each piece.
struct Relay {
    Relay(CallerWriter& caller, const CallerRequest& what) : writer(caller), request(what) {}
    CallerWriter& writer;
    const CallerRequest& request;
    Framing framing = Framing::None;
    std::optional<unsigned long long> declared_length;
    std::uint64_t sent = 0;
    bool head_sent = false;      // the upstream's head has been handled
    std::string pending_head;    // a whole answer's head, held back to go out with its first bytes
    bool caller_gone = false;
    bool over_length = false;
    int status = 0;
    std::chrono::steady_clock::time_point head_time;

    bool send_head(const UpstreamHead& head)
    {
        head_time = std::chrono::steady_clock::now();
        status = head.status;
        std::string text = fmt::format("HTTP/1.{} {} ", request.version == 10 ? 0 : 1, head.status);
        if (!head.reason.empty()) {
            text += head.reason;
        } else {
            const auto reason =
                boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(head.status));
            text.append(reason.data(), reason.size());
        }
        text += "\r\n";
        for (const auto& [name, value] : caller_response_headers(head.headers))
            text += fmt::format("{}: {}\r\n", name, value);
        declared_length = upstream_content_length(head.headers);
        bool keep_alive = request.keep_alive;
        if (has_no_body(request.method, head.status)) {
            framing = Framing::None;
            // A HEAD or 304 answer may tell the length of what a GET would have got.
            if (declared_length && head.status != 204 && head.status >= 200)
                text += fmt::format("content-length: {}\r\n", *declared_length);
        } else if (declared_length) {
            framing = Framing::Length;
            text += fmt::format("content-length: {}\r\n", *declared_length);
        } else if (request.version >= 11) {
            framing = Framing::Chunked;
            text += "transfer-encoding: chunked\r\n";
        } else {
            framing = Framing::Close;
            keep_alive = false;
        }
        if (!keep_alive)
            text += "connection: close\r\n";
        text += "\r\n";
        head_sent = true;
        // A whole answer's head goes out with its first bytes, one write instead of two; a
        // stream's head goes at once, so the caller knows the status before the first event.
        if (framing == Framing::Length && *declared_length > 0) {
            pending_head = std::move(text);
            return true;
        }
        if (!writer.write({text}))
            caller_gone = true;
        return !caller_gone;
    }

    bool head_written() const { return head_sent && pending_head.empty(); }

    bool send_chunk(std::string_view chunk)
    {
        if (framing == Framing::None)
            return true;
        if (framing == Framing::Length && (!declared_length || sent + chunk.size() > *declared_length)) {
            over_length = true;
            return false;
        }
        bool written = false;
        if (!pending_head.empty()) {
            written = writer.write({pending_head, chunk});
            pending_head.clear();
        } else if (framing == Framing::Chunked) {
            const std::string size_line = fmt::format("{:x}\r\n", chunk.size());
            written = writer.write({size_line, chunk, "\r\n"});
        } else {
            written = writer.write({chunk});
        }
        if (!written) {
            caller_gone = true;
            return false;
        }
        sent += chunk.size();
        return true;
    }

    // After a complete upstream body: the end of a chunked body, and whether the connection may
    // carry another request.
    bool finish()
    {
        if (framing == Framing::Chunked && !writer.write({"0\r\n\r\n"}))
            return false;
        if (framing == Framing::Close)
            return false;
        if (framing == Framing::Length && sent != declared_length.value_or(0))
            return false;
        return request.keep_alive && !caller_gone;
    }
};

std::uint64_t milliseconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    const auto elapsed = to - from;
    return elapsed.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

ProxyOutcome proxy_request(GatewayState& state, UpstreamSession& session, unsigned bound_port, CallerRequest& request,
                           CallerWriter& writer, const std::atomic<bool>& cancel)
{
    try {
        const auto start = std::chrono::steady_clock::now();
        if (!is_loopback_host(only_header_value(request.headers, "host"), bound_port))
            return own_answer(writer, request, 403, "forbidden: the gateway answers only to 127.0.0.1");
        const auto origin_header = header_value(request.headers, "origin");
        if (!is_loopback_origin(origin_header) ||
            is_foreign_page_fetch(origin_header, header_value(request.headers, "sec-fetch-site")))
            return own_answer(writer, request, 403, "forbidden: cross-origin requests are refused");

        // The upstream would echo the request, and with it the stored key, back to the caller, who
        // may use the key through the gateway but never read it.
        if (request.method == "TRACE" || request.method == "TRACK")
            return own_answer(writer, request, 405, "method not allowed: it would echo the stored key");

        const std::string origin = state.upstream_origin.get();
        const std::string prefix = state.upstream_path_prefix.get();
        const std::string& target = request.target;
        spdlog::debug("[gateway] raw_path={}", target);
        const std::string joined = join_upstream_path(prefix, target);
        if (!is_safe_upstream_path(joined) || !stays_under_prefix(prefix, joined))
            return own_answer(writer, request, 400, "invalid request target");

        UpstreamRequest upstream;
        upstream.method = request.method;
        upstream.url = origin + joined;
        upstream.headers = upstream_request_headers(request.headers, state.api_key.get());
        upstream.cancel = &cancel;
        if (request.has_body) {
            // A caller waiting for "100 Continue" gets it here: the upstream never sees the expectation.
            const auto expect = header_value(request.headers, "expect");
            if (expect && ::strncasecmp(expect->data(), "100-continue", 12) == 0 && request.version >= 11 &&
                !writer.write({"HTTP/1.1 100 Continue\r\n\r\n"}))
                return {false};
            upstream.body_reader = request.read_body;
            upstream.body_size = request.body_size;
        }

        Relay relay(writer, request);
        auto forwarded = session.forward(
            upstream, [&](const UpstreamHead& head) { return relay.send_head(head); },
            [&](std::string_view chunk) { return relay.send_chunk(chunk); });

        if (!relay.head_sent) {
            if (!forwarded && forwarded.error().text == "failed to read body")
                return own_answer(writer, request, 400, "failed to read body");
            const std::string text = forwarded ? std::string("no answer") : forwarded.error().text;
            spdlog::error("[gateway] upstream error: {}", text);
            return own_answer(writer, request, 502, fmt::format("gateway error: {}", text));
        }

        if (!forwarded && !relay.head_written()) {
            // The upstream's head came, then its body failed before a byte of it: nothing has
            // reached the caller yet, so the caller gets the gateway's own answer.
            spdlog::error("[gateway] upstream error: {}", forwarded.error().text);
            if (const std::string folder = state.app_data_dir.get(); !folder.empty())
                append_api_log(folder, {"local-gateway", "proxy", 0, static_cast<std::uint16_t>(relay.status), 0,
                                        milliseconds_between(start, relay.head_time), false, forwarded.error().text});
            return own_answer(writer, request, 502, fmt::format("gateway error: {}", forwarded.error().text));
        }

        ApiLogEntry entry{"local-gateway", "proxy", 0, static_cast<std::uint16_t>(relay.status), 0,
                          milliseconds_between(start, relay.head_time), relay.status < 400, std::nullopt};
        bool keep_alive = false;
        if (!forwarded || relay.over_length) {
            // The answer broke off: the caller sees a cut body (no final chunk, a short length or
            // a closed connection), never a complete-looking one.
            const std::string text = forwarded ? std::string("upstream body longer than its content-length")
                                               : forwarded.error().text;
            spdlog::error("[gateway] upstream error: {}", text);
            entry.success = false;
            entry.error = text;
        } else if (!relay.caller_gone && !cancel.load()) {
            keep_alive = relay.finish() && (!request.has_body || request.body_complete());
        }
        entry.response_length = relay.sent;
        if (const std::string folder = state.app_data_dir.get(); !folder.empty())
            append_api_log(folder, entry);
        return {keep_alive};
    } catch (const std::exception& error) {
        spdlog::error("[gateway] request failed: {}", error.what());
        return {false};
    }
}

}  // namespace orvane::gateway
