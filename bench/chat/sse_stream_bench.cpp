// How fast a streamed provider answer is taken apart: throughput of splitting and decoding a 10 MB
// recorded event stream (beside a bare JSON parse of the same events), and the time from a chunk's arrival to its "chat_token" event.
#include "chat/stream/sse_stream.h"
#include "chat/stream/stream_answer.h"
#include "chat/stream/stream_delta.h"
#include "core/events.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace orvane;
using namespace orvane::chat;

constexpr std::size_t stream_bytes = 10u << 20;

std::string content_event(std::string_view text)
{
    const nlohmann::json chunk = {{"id", "chatcmpl-0123456789"},
                                  {"object", "chat.completion.chunk"},
                                  {"created", 1765800000},
                                  {"model", "test-model"},
                                  {"choices", {{{"index", 0}, {"delta", {{"content", std::string(text)}}},
                                                {"finish_reason", nullptr}}}}};
    return "data: " + chunk.dump() + "\n\n";
}

std::string tool_call_event(std::string_view arguments)
{
    const nlohmann::json chunk = {
        {"id", "chatcmpl-0123456789"},
        {"object", "chat.completion.chunk"},
        {"choices",
         {{{"index", 0}, {"delta", {{"tool_calls", {{{"index", 0}, {"function", {{"arguments", std::string(arguments)}}}}}}}}}}}};
    return "data: " + chunk.dump() + "\n\n";
}

// A recorded answer of about 10 MB: mixed Chinese and ASCII pieces, as a provider streams them.
std::string recorded_stream(bool tool_calls)
{
    const std::vector<std::string> pieces = {"你好", "，这是", " a streamed", " answer", "：第", "三段", " with code `x`", "\n"};
    std::string stream;
    for (std::size_t i = 0; stream.size() < stream_bytes; ++i)
        stream += tool_calls ? tool_call_event("{\\\"path\\\": \\\"src/" + pieces[i % pieces.size()] + "\\\"")
                             : content_event(pieces[i % pieces.size()]);
    return stream + "data: [DONE]\n\n";
}

// Network-sized chunks with boundaries that fall anywhere, inside events and characters alike.
std::vector<std::string_view> chunked(const std::string& stream)
{
    std::vector<std::string_view> chunks;
    std::size_t size = 1;
    for (std::size_t at = 0; at < stream.size(); at += size) {
        size = 1000 + (at * 7919) % 15000;
        chunks.push_back(std::string_view(stream).substr(at, size));
    }
    return chunks;
}

void split_and_decode(benchmark::State& state)
{
    const std::string stream = recorded_stream(false);
    const auto chunks = chunked(stream);
    for (auto _ : state) {
        SseSplitter splitter;
        std::size_t content_bytes = 0;
        std::string scratch;
        for (const auto chunk : chunks)
            splitter.feed(chunk, [&](std::string_view event) {
                const auto data = sse_event_data(event, scratch);
                if (!data || *data == "[DONE]")
                    return !data.has_value();
                if (auto delta = parse_stream_delta(*data); delta && delta->content)
                    content_bytes += delta->content->size();
                return true;
            });
        benchmark::DoNotOptimize(content_bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(split_and_decode)->Unit(benchmark::kMillisecond);

void split_only(benchmark::State& state)
{
    const std::string stream = recorded_stream(false);
    const auto chunks = chunked(stream);
    for (auto _ : state) {
        SseSplitter splitter;
        std::size_t events = 0;
        for (const auto chunk : chunks)
            splitter.feed(chunk, [&](std::string_view) { return ++events > 0; });
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(split_only)->Unit(benchmark::kMillisecond);

// The baseline for the two above: only a JSON parse (nlohmann::json) of every event's data, already
// cut apart, which any client that decodes the stream has to do at least.
void json_parse_only(benchmark::State& state)
{
    const std::string stream = recorded_stream(false);
    std::vector<std::string_view> datas;
    for (std::size_t at = 0; (at = stream.find("data: ", at)) != std::string::npos;) {
        const std::size_t end = stream.find("\n\n", at);
        if (stream.compare(at + 6, end - at - 6, "[DONE]") != 0)
            datas.push_back(std::string_view(stream).substr(at + 6, end - at - 6));
        at = end;
    }
    for (auto _ : state) {
        std::size_t content_bytes = 0;
        for (const auto data : datas)
            content_bytes += nlohmann::json::parse(data)["choices"][0]["delta"]["content"].get_ref<const std::string&>().size();
        benchmark::DoNotOptimize(content_bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(json_parse_only)->Unit(benchmark::kMillisecond);

// The round's own path over a tool call whose arguments stream in 10 MB of pieces.
void stream_answer_tool_call(benchmark::State& state)
{
    const std::string stream = recorded_stream(true);
    const auto chunks = chunked(stream);
    for (auto _ : state) {
        StreamAnswer answer("bench", "", nullptr);
        for (const auto chunk : chunks)
            answer.feed(chunk);
        benchmark::DoNotOptimize(answer.tool_calls().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(stream_answer_tool_call)->Unit(benchmark::kMillisecond);

// From handing a chunk with one content piece to the round until the page's sink holds the
// "chat_token" event, with an answer of `range(0)` bytes shown so far.
void chunk_to_token(benchmark::State& state)
{
    std::chrono::steady_clock::time_point delivered;
    set_event_sink([&](std::string_view, std::string payload) {
        benchmark::DoNotOptimize(payload.data());
        delivered = std::chrono::steady_clock::now();
    });
    const std::string earlier(static_cast<std::size_t>(state.range(0)), 'x');
    const std::string chunk = content_event("，下一段");
    StreamAnswer answer("bench", earlier, nullptr);
    std::size_t pieces = 0;
    for (auto _ : state) {
        if (++pieces % 500 == 0)
            answer = StreamAnswer("bench", earlier, nullptr);  // keep the shown text near the chosen size
        const auto arrived = std::chrono::steady_clock::now();
        answer.feed(chunk);
        state.SetIterationTime(std::chrono::duration<double>(delivered - arrived).count());
    }
    set_event_sink(nullptr);
}
BENCHMARK(chunk_to_token)->Arg(1'000)->Arg(20'000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
