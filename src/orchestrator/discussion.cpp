#include "orchestrator/discussion.h"

#include "chat/stream/completion_message.h"
#include "chat/stream/sse_stream.h"
#include "chat/stream/stream_delta.h"
#include "core/json.h"
#include "core/net/http_client.h"
#include "core/task_runtime.h"
#include "core/text/text_trim.h"
#include "core/text/utf8.h"
#include "db/tools/token_usage.h"
#include "db/tools/tool_api_config.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fmt/format.h>
#include <future>
#include <spdlog/spdlog.h>

namespace orvane::orchestrator {

const char* const discussion_system_prompt =
    "你是 Orvane AI 助手，作为子Agent参与一个多Agent协作任务。请针对用户给出的任务，给出你独立、专业的分析与回答。"
    "不要等待其他Agent，直接输出你的见解，保持简洁有条理。";
const char* const summary_system_prompt = "你是 Orvane 多Agent协作系统的最终汇总Agent，负责综合多个子Agent的回答，产出最终结论。";
const char* const discussion_stopped_text = "已停止";
const char* const discussion_cut_prefix = "回答中断: ";
const char* const discussion_empty_text = "模型未返回任何内容";

namespace {

constexpr auto request_limit = std::chrono::seconds(120);
// An answer is text for a person to read; beyond this it is cut.
constexpr std::size_t max_answer_bytes = 8u << 20;

// The token figures a stream reports (with "stream_options" "include_usage", in its last event).
struct StreamedUsage {
    std::int64_t prompt = 0;
    std::int64_t completion = 0;
    std::int64_t total = 0;
};

// The client's own words, without its generic opening.
std::string client_words(const Error& error)
{
    std::string words = error.text;
    if (constexpr std::string_view opening = "网络请求失败: "; words.starts_with(opening))
        words.erase(0, opening.size());
    return words;
}

// What the lines of one answer brought so far.
struct StreamedAnswer {
    std::string text;
    StreamedUsage usage;
    bool complete = false;               // "[DONE]" or a finish reason came
    std::string finish_reason;
    std::optional<std::string> error;    // the provider's error event inside the stream
    bool data_read = false;              // a data line came: the body is an event stream
};

// What is kept of a body while no data line came, to be read whole if none ever does.
constexpr std::size_t max_plain_body_bytes = 8u << 20;

// Reads one complete stream line into the answer, by the rules of OpenAI-compatible streams: its
// data as the chat reads an event's, each data line standing on its own.
void take_line(std::string_view raw, StreamedAnswer& answer)
{
    const std::string decoded = lossy_utf8(raw);
    const auto data = chat::sse_line_data(trim_white_space(decoded));
    if (!data)
        return;
    answer.data_read = true;
    const std::string_view payload = trim_white_space(*data);
    if (payload == "[DONE]")
        answer.complete = true;
    if (payload.empty() || payload == "[DONE]")
        return;
    auto piece = chat::parse_stream_delta(payload);
    if (!piece)
        return;
    if (piece->usage)
        answer.usage = {std::max<std::int64_t>(piece->usage->prompt_tokens, 0),
                        std::max<std::int64_t>(piece->usage->completion_tokens, 0),
                        std::max<std::int64_t>(piece->usage->total_tokens, 0)};
    // The answer is its content and a refusal's words; a reasoning model's thinking is not part of it.
    if (piece->content)
        answer.text += *piece->content;
    if (piece->refusal)
        answer.text += *piece->refusal;
    if (piece->finished) {
        answer.complete = true;
        answer.finish_reason = std::move(piece->finish_reason);
    }
    if (piece->error && !answer.error)
        answer.error = std::move(piece->error);
}

// The tokens an agent's provider reported count in its tool's usage figures, as the chat's do
// (no chat session: the discussion is none). A failed insert is only logged.
void record_agent_usage(const db::Database& database, const std::string& tool_id, const std::string& model,
                        const StreamedUsage& usage)
{
    const auto total = usage.total > 0 ? usage.total : usage.prompt + usage.completion;
    if (total <= 0)
        return;
    if (auto row = db::insert_token_usage(database, tool_id, "", model, usage.prompt, usage.completion, total); !row)
        spdlog::warn("[discussion] 记录 token 用量失败: {}", row.error().text);
}

}  // namespace

void to_json(ordered_json& out, const SubAgentResult& result)
{
    out = ordered_json{{"tool_id", result.tool_id},
                       {"agent_name", result.agent_name},
                       {"content", result.content},
                       {"error", result.error ? ordered_json(*result.error) : ordered_json(nullptr)}};
}

Result<SubAgentResult> read_subagent_result(const json& value)
{
    if (!value.is_object())
        return fail("invalid type: expected struct SubAgentResult");
    SubAgentResult result;
    for (const auto& [key, target] : {std::pair{"tool_id", &result.tool_id}, std::pair{"agent_name", &result.agent_name},
                                      std::pair{"content", &result.content}}) {
        const auto found = value.find(key);
        if (found == value.end())
            return fail(fmt::format("missing field `{}`", key));
        if (!found->is_string())
            return fail(fmt::format("invalid type for `{}`, expected a string", key));
        *target = found->get<std::string>();
    }
    if (const auto error = value.find("error"); error != value.end() && !error->is_null()) {
        if (!error->is_string())
            return fail("invalid type for `error`, expected a string");
        result.error = error->get<std::string>();
    }
    return result;
}

std::string orchestrator_tool_label(std::string_view tool_id)
{
    static constexpr std::pair<std::string_view, std::string_view> labels[] = {
        {"claude-code", "Claude Code"}, {"claude-desktop", "Claude Desktop"}, {"codex", "Codex"},
        {"gemini-cli", "Gemini"},       {"deepseek-cli", "DeepSeek"},         {"openclaw", "OpenClaw"},
        {"opencode", "OpenCode"},       {"rederi-agent", "Rederi"},           {"qoder-cli", "Qoder"},
    };
    for (const auto& [id, label] : labels)
        if (id == tool_id)
            return std::string(label);
    return std::string(tool_id);
}

SubAgentResult run_discussion_agent(const db::Database& database, const std::string& tool_id, const std::string& system_prompt,
                                    const std::string& task, const DiscussionStop& stop)
{
    SubAgentResult result{tool_id, orchestrator_tool_label(tool_id), {}, {}};
    const auto stopped = [&stop] { return stop && stop(); };
    // An agent that starts after the stop asks nothing.
    if (stopped()) {
        result.error = discussion_stopped_text;
        return result;
    }
    auto config = db::get_tool_api_config(database, tool_id);
    if (!config) {
        result.error = config.error().text;
        return result;
    }
    if (config->api_key.empty() || config->model.empty()) {
        result.error = "该工具未配置 API Key 或默认模型";
        return result;
    }
    std::string base = config->base_url;
    while (!base.empty() && base.back() == '/')
        base.pop_back();

    HttpRequest request;
    request.method = "POST";
    request.url = base + "/chat/completions";
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + config->api_key}};
    request.body = dump_json(json{{"model", config->model},
                                  {"messages", json::array({json{{"role", "system"}, {"content", system_prompt}},
                                                            json{{"role", "user"}, {"content", task}}})},
                                  {"stream", true},
                                  {"stream_options", {{"include_usage", true}}}});
    request.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(request_limit);
    request.stop_requested = stop;

    bool head_arrived = false;
    int status = 0;
    std::string error_body;
    std::string pending;
    std::string plain_body;  // the body as it came, while no data line did
    std::optional<std::string> content_type;
    StreamedAnswer answer;
    bool line_too_long = false;
    auto outcome = http_stream(
        request,
        [&](const HttpHead& head) {
            head_arrived = true;
            status = head.status;
            content_type = head.header("Content-Type");
            return true;
        },
        [&](std::string_view chunk) {
            if (status < 200 || status > 299) {
                if (error_body.size() < 64 * 1024)
                    error_body.append(chunk.substr(0, 64 * 1024 - error_body.size()));
                return true;
            }
            if (!answer.data_read && plain_body.size() < max_plain_body_bytes)
                plain_body.append(chunk.substr(0, max_plain_body_bytes - plain_body.size()));
            pending.append(chunk);
            // A line ends at "\n", "\r\n" or a lone "\r"; the empty line between a pair's halves
            // is no data line.
            std::size_t start = 0;
            for (std::size_t end; (end = pending.find_first_of("\r\n", start)) != std::string::npos; start = end + 1)
                take_line(std::string_view(pending).substr(start, end - start), answer);
            pending.erase(0, start);
            if (answer.data_read && !plain_body.empty())
                std::string().swap(plain_body);
            // A line that never ends is no answer either, however fast it comes.
            line_too_long = pending.size() >= max_answer_bytes;
            return answer.text.size() < max_answer_bytes && !line_too_long && !answer.error;
        });
    // What the provider reported was paid for, however the exchange ended.
    record_agent_usage(database, tool_id, config->model, answer.usage);
    // A transfer the stop ended keeps what had come of the answer.
    if (!outcome && stopped()) {
        result.content = std::move(answer.text);
        result.error = discussion_stopped_text;
        return result;
    }
    if (!head_arrived) {
        result.error = fmt::format("请求 API 失败: {}", client_words(outcome.error()));
        return result;
    }
    if (status < 200 || status > 299) {
        result.error = fmt::format("API 返回错误: {}", lossy_utf8(error_body));
        return result;
    }
    if (line_too_long) {
        result.error = fmt::format("API 响应的一行超过 {} MiB", max_answer_bytes >> 20);
        return result;
    }
    if (!answer.data_read && outcome) {
        // No data line at all: a body of another kind, read by its type.
        const bool blank = trim_white_space(plain_body).empty();
        auto plain = chat::read_plain_body(plain_body);
        if (plain.kind == chat::PlainBodyKind::Error) {
            result.error = fmt::format("API 返回错误: {}", plain.error);
            return result;
        }
        if (plain.kind == chat::PlainBodyKind::Completion) {
            answer.text = std::move(plain.completion.text);
            answer.complete = true;
            answer.finish_reason = std::move(plain.completion.finish_reason);
            if (const auto& usage = plain.completion.usage) {
                answer.usage = {std::max<std::int64_t>(usage->prompt_tokens, 0),
                                std::max<std::int64_t>(usage->completion_tokens, 0),
                                std::max<std::int64_t>(usage->total_tokens, 0)};
                record_agent_usage(database, tool_id, config->model, answer.usage);
            }
        } else if (!blank || !content_type || !content_type->starts_with("text/event-stream")) {
            result.error = chat::not_event_stream_text(content_type, plain_body);
            return result;
        }
    }
    // A text cut by the provider's limit or filter is kept, marked as cut.
    if (chat::finish_reason_cuts(answer.finish_reason))
        answer.text += (trim_white_space(answer.text).empty() ? "" : "\n\n") + chat::cut_answer_note(answer.finish_reason);
    // What came of an answer that failed or broke off is kept, with the reason beside it, so that
    // neither the page nor the summary takes it for a whole answer.
    // An answer long enough to be cut by the program itself is kept as it is.
    const bool capped = answer.text.size() >= max_answer_bytes;
    result.content = std::move(answer.text);
    if (answer.error)
        result.error = fmt::format("API 返回错误: {}", *answer.error);
    else if (!capped && !outcome)
        result.error = fmt::format("{}{}", discussion_cut_prefix, client_words(outcome.error()));
    else if (!capped && !answer.complete)
        result.error = fmt::format("{}连接在回答结束前关闭", discussion_cut_prefix);
    else if (trim_white_space(result.content).empty())
        result.error = discussion_empty_text;
    return result;
}

std::vector<SubAgentResult> run_subagents(const db::Database& database, const std::string& task,
                                          const std::vector<std::string>& tool_ids, const DiscussionStop& stop)
{
    std::vector<std::future<SubAgentResult>> running;
    running.reserve(tool_ids.size());
    for (const auto& tool_id : tool_ids) {
        auto promise = std::make_shared<std::promise<SubAgentResult>>();
        running.push_back(promise->get_future());
        // `database` and `stop` outlive the task: every result is waited for below.
        TaskRuntime::shared().spawn("discussion agent", [promise, &database, &stop, tool_id, task](const CancelToken&) -> Result<> {
            promise->set_value(run_discussion_agent(database, tool_id, discussion_system_prompt, task, stop));
            return {};
        });
    }
    std::vector<SubAgentResult> results;
    results.reserve(running.size());
    for (std::size_t i = 0; i < running.size(); ++i) {
        try {
            results.push_back(running[i].get());
        } catch (const std::future_error&) {
            // The runtime refused the task while shutting down.
            results.push_back({tool_ids[i], orchestrator_tool_label(tool_ids[i]), {}, std::string("程序正在退出")});
        }
    }
    return results;
}

std::string summary_request(const std::string& task, const std::vector<SubAgentResult>& results)
{
    std::string answers;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i > 0)
            answers += '\n';
        // What an agent brought before it failed or was stopped is marked as such, so the summary
        // does not weigh it as a whole answer.
        const auto& result = results[i];
        if (result.error && !result.content.empty())
            answers += fmt::format("### Agent: {}（{}，以下为不完整的回答）\n{}\n", result.agent_name, *result.error,
                                   result.content);
        else
            answers += fmt::format("### Agent: {}\n{}\n", result.agent_name, result.content);
    }
    return fmt::format("你是一个多Agent协作系统的最终汇总Agent。下面是多个子Agent对同一个任务给出的独立回答。\n\n任务：{}\n\n"
                       "各子Agent回答如下：\n{}\n\n"
                       "请综合以上所有回答，去重、补充、权衡，给出一份最终的综合方案/结论。要求：结构清晰、可直接落地执行、直接给结论，"
                       "不要重复罗列各Agent原话。",
                       task, answers);
}

Result<std::string> summarize_discussion(const db::Database& database, const std::string& task,
                                         const std::vector<SubAgentResult>& results, const std::string& main_tool_id)
{
    auto summary = run_discussion_agent(database, main_tool_id, summary_system_prompt, summary_request(task, results));
    if (summary.error)
        return fail(*summary.error);
    return std::move(summary.content);
}

}  // namespace orvane::orchestrator
