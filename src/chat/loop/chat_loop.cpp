#include "chat/loop/chat_loop.h"

#include "chat/loop/chat_run.h"
#include "chat/loop/live_answers.h"
#include "chat/loop/session_trace.h"
#include "chat/loop/stop_flags.h"
#include "chat/loop/tool_round.h"
#include "chat/prompt/chat_skills.h"
#include "chat/prompt/message_builder.h"
#include "chat/prompt/model_capability.h"
#include "chat/prompt/skill_tags.h"
#include "chat/prompt/skill_use_recorder.h"
#include "core/events.h"
#include "core/files/in_place_write.h"
#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/process/child_group_set.h"
#include "core/task_runtime.h"
#include "core/text/system_error_text.h"
#include "core/text/text_lines.h"
#include "core/text/text_trim.h"
#include "core/time_id.h"
#include "db/agent/chat_sessions.h"
#include "db/tools/token_usage.h"
#include "db/tools/tool_api_config.h"
#include "ext_plugins/plugin_registry.h"
#include "harness/tool_definitions.h"
#include "harness/workdir.h"
#include "mcp/discovery.h"
#include "memory/tool_memory_files.h"
#include "platform/paths.h"
#include "skills/library/installed_skills.h"

#include <atomic>
#include <fmt/format.h>
#include <future>
#include <spdlog/spdlog.h>

namespace orvane::chat {

AsideWork::AsideWork(std::function<void()> work)
{
    auto done = std::make_shared<std::promise<void>>();
    m_done = done->get_future().share();
    // A task of the shared runtime, not a thread of its own: the exit then counts it among the work
    // still running, and ends the process without teardown while it runs on.
    const auto spawned = TaskRuntime::shared().try_spawn("aside work", [work = std::move(work), done](const CancelToken&) -> Result<> {
        try {
            work();
        } catch (...) {
            done->set_value();
            throw;
        }
        done->set_value();
        return {};
    });
    if (!spawned)
        done->set_value();  // the exit has begun: the work is not started
}

bool AsideWork::wait_until(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stopped) const
{
    while (m_done.wait_until(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) !=
           std::future_status::ready) {
        if (std::chrono::steady_clock::now() >= deadline || (stopped && stopped()))
            return false;
    }
    return true;
}

namespace {

std::atomic<bool> skill_index_started{false};

json append_all(json list, const json& more)
{
    if (more.is_array())
        for (const auto& item : more)
            list.push_back(item);
    return list;
}

// Reads the text member `key` of the provider configuration, or answers "missing {key}".
Result<std::string> config_text(const ordered_json& config, const char* key)
{
    auto found = config.find(key);
    if (found == config.end() || !found->is_string())
        return fail(fmt::format("missing {}", key));
    return found->get<std::string>();
}

struct MemoryFacts {
    std::vector<std::string> lines;  // "- {fact}"
    std::string answer;              // the answer without the markers, when any fact was kept
};

// The "[记忆: …]" markers of an answer as spans of it, each closed by the bracket that balances its
// opening one, so a fact may hold brackets of its own ("[记忆: 用户用 [pnpm] 管理依赖]"). A marker
// that is never closed is none, and neither is one with nothing after the colon.
std::vector<std::pair<std::size_t, std::size_t>> memory_markers(std::string_view answer)
{
    constexpr std::string_view opening = "[记忆:";
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t at = answer.find(opening); at != std::string_view::npos;) {
        const std::size_t body = at + opening.size();
        std::size_t end = body;  // past the closing bracket, once depth is 0
        int depth = 1;
        for (; end < answer.size() && depth > 0; ++end)
            depth += answer[end] == '[' ? 1 : answer[end] == ']' ? -1 : 0;
        if (depth > 0) {
            at = answer.find(opening, body);  // a marker inside the open one may still close
            continue;
        }
        if (end - 1 > body)
            spans.emplace_back(at, end);
        at = answer.find(opening, end);
    }
    return spans;
}

MemoryFacts take_memory_facts(const std::string& answer)
{
    MemoryFacts facts;
    const auto markers = memory_markers(answer);
    constexpr std::size_t opening_size = std::string_view("[记忆:").size();
    for (const auto& [begin, end] : markers) {
        // A fact is one line of the memory file: a line break inside it would start a heading or
        // an entry of its own there, which every later system prompt reads.
        const std::string_view fact = std::string_view(answer).substr(begin + opening_size, end - 1 - begin - opening_size);
        const std::string line = one_line(trim_white_space(fact));
        if (!line.empty())
            facts.lines.push_back(fmt::format("- {}", line));
    }
    if (!facts.lines.empty()) {
        std::string stripped;
        std::size_t kept = 0;
        for (const auto& [begin, end] : markers) {
            stripped.append(answer, kept, begin - kept);
            kept = end;
        }
        stripped.append(answer, kept);
        facts.answer = std::string(trim_white_space(stripped));
    }
    return facts;
}

// Appends the facts to the tool's MEMORY.md, whose folder is made when the tool has not made it yet
// (~/.claude in a fresh home). Answers true once they are written; false, with the reason in the
// log, when they could not be: the file could not be written, or the tool keeps no MEMORY.md.
bool append_memory_facts(const ChatServices& services, const std::string& tool_id,
                         const std::vector<std::string>& lines)
{
    const auto not_kept = [&](std::string_view reason) {
        spdlog::warn("[chat] 记忆无法保存，留在回答中 ({} 条, 工具 {}): {}", lines.size(), tool_id, reason);
        return false;
    };
    if (!services.list_memory_files)
        return not_kept("没有记忆文件");
    auto entries = services.list_memory_files(tool_id);
    if (!entries)
        return not_kept(entries.error().text);
    const memory::ToolMemoryFile* target = nullptr;
    for (const auto& entry : *entries)
        if (entry.name == "MEMORY.md") {
            target = &entry;
            break;
        }
    if (!target)
        return not_kept("该工具没有 MEMORY.md");
    const auto time = local_minute_text();
    std::string text = "\n";
    for (const auto& line : lines)
        text += line + "\n";
    // The page hears of facts only once they are on disk.
    if (auto written = memory::append_to_memory_file(target->path, text); !written) {
        spdlog::warn("[chat] 写入记忆文件失败，记忆留在回答中: {} ({})", written.error().text, written.error().detail);
        return false;
    }
    emit_json_event("memory_updated", {{"tool_id", tool_id}, {"count", lines.size()}, {"time", time}});
    return true;
}

// The answer text without skill tags, trimmed.
std::string shown_answer(std::string_view text)
{
    return std::string(trim_white_space(strip_skill_tags(text)));
}

// `text` closed by a line of its own saying how the chat ended.
std::string with_end_note(std::string text, std::string_view note)
{
    if (!text.empty())
        text += "\n\n";
    text += note;
    return text;
}

// How long a message sent right after a stop waits for the stopped chat to store what the user
// saw of its answer; a stop ends a chat within about a second.
constexpr std::chrono::milliseconds stopped_chat_wait{5'000};

constexpr std::string_view empty_answer_note = "（模型未返回任何内容）";
constexpr std::string_view empty_last_round_note = "（模型最后一轮未返回任何内容）";

// Why the guards or the round limit ended the chat, for the stored answer: an answer made of tool
// calls alone would otherwise be an empty message.
std::string forced_end_note(std::string_view end_reason)
{
    if (end_reason == "loop_detected")
        return "（对话已结束：检测到工具被反复调用，已强制结束）";
    if (end_reason == "budget_exceeded")
        return fmt::format("（对话已结束：Token 用量超过预算 {}，已强制结束）", chat_token_budget);
    return fmt::format("（对话已结束：已达到 {} 轮上限）", max_chat_rounds);
}

// Where an answer goes: after whatever the session holds, or only right behind the chat's own
// question (a cut answer: stored behind a newer message, it would break the conversation's order).
enum class AnswerPlace { Last, BehindQuestion };

// Stores the assistant message and, when the chat used tokens, the usage row, which is written
// even when the message cannot be (the provider was paid for it). A message that cannot be stored
// goes out as "chat_error" and is the chat's failure. A cut answer that a newer message of the
// session came before (the user stopped and asked again before this chat saw the stop) is not
// stored; the look and the store are one transaction, so no message lands between them.
Result<> store_answer(const ChatRun& run, const ChatServices& services, const std::optional<std::string>& text,
                      AnswerPlace place = AnswerPlace::Last)
{
    Result<> stored;
    const auto store = [&]() -> Result<> {
        if (place == AnswerPlace::Last) {
            TRY(db::send_chat_message(*services.db, run.session_id, "assistant", *text, std::nullopt));
            return {};
        }
        const auto message =
            TRY(db::send_chat_message_after(*services.db, run.session_id, "assistant", *text, run.user_message_id));
        if (!message)
            spdlog::info("[chat] session {} 已有更新的消息，不再保存被截断的回答", run.session_id);
        return {};
    };
    if (text)
        if (auto message = store(); !message) {
            // The usual cause: the session was deleted while its chat answered.
            const bool deleted = !db::chat_session_exists(*services.db, run.session_id).value_or(true);
            auto error = deleted ? Error{"保存回答失败: 会话已被删除", message.error().text}
                                 : Error{fmt::format("保存回答失败: {}", message.error().text), message.error().detail};
            spdlog::warn("[chat] session {} {} ({})", run.session_id, error.text, error.detail);
            emit_json_event("chat_error", {{"error", error.text}, {"session_id", run.session_id}});
            stored = std::unexpected(std::move(error));
        }
    const auto& usage = run.answer.usage;
    if (usage.total_tokens > 0)
        if (auto row = db::insert_token_usage(*services.db, run.tool_id, run.session_id, run.model, usage.prompt_tokens,
                                              usage.completion_tokens, usage.total_tokens);
            !row)
            spdlog::warn("[chat] 记录 token 用量失败: {}", row.error().text);
    return stored;
}

// What the user saw of an answer cut short, closed by `note`; none when nothing was shown.
std::optional<std::string> cut_answer(const ChatRun& run, std::string_view note)
{
    const auto& answer = run.answer;
    std::string text = answer.text;
    if (!trim_white_space(answer.unfinished).empty()) {
        if (!text.empty())
            text += "\n\n";
        text += answer.unfinished;
    }
    auto shown = shown_answer(text);
    if (shown.empty())
        return std::nullopt;
    return with_end_note(std::move(shown), note);
}

// What the groups the chat's commands left running have between SIGTERM and SIGKILL at a stop.
constexpr std::chrono::milliseconds stopped_children_grace{300};

// A user stop (or the program's exit): the text shown so far is kept, marked as stopped, and what
// the chat's commands and scripts left running is ended.
Result<> end_stopped(const ChatRun& run, const ChatServices& services)
{
    if (run.tool_context.children)
        run.tool_context.children->end_all(stopped_children_grace);
    append_session_event(run.session_id, "SessionEnd", {{"reason", "stopped"}});
    auto stored = store_answer(run, services, cut_answer(run, "（已停止）"), AnswerPlace::BehindQuestion);
    emit_json_event("chat_stopped", {{"session_id", run.session_id}});
    return stored;
}

// A failed round: it has sent "chat_error" and ended the trace; the text shown so far is kept,
// marked with the failure.
Result<> end_failed(const ChatRun& run, const ChatServices& services, Error error)
{
    (void)store_answer(run, services, cut_answer(run, fmt::format("（回答中断：{}）", error.text)),
                       AnswerPlace::BehindQuestion);
    return std::unexpected(std::move(error));
}

std::string build_system_prompt(const ChatRun& run, const ChatServices& services,
                                std::span<const skills::InstalledSkill> installed, const json& mcp_tools,
                                const json& plugin_tools)
{
    PromptInputs inputs;
    inputs.workdir = harness::resolve_harness_workdir(*services.db).string();
    inputs.local_time = local_minute_text();
    inputs.environment = platform::platform_label();
    inputs.skill_lines = skill_listing_lines(installed);
    inputs.memory_files = read_memory_files(services.list_memory_files, run.tool_id);
    inputs.recalled_memories = recall_memories(*services.db, run.new_message, services.recall);
    inputs.mcp_tools = &mcp_tools;
    inputs.plugin_tools = &plugin_tools;
    return compose_system_prompt(inputs);
}

}  // namespace

Result<> run_chat(const ChatRequest& request, const ChatServices& services)
{
    const auto& db = *services.db;
    // One answer at a time per session: a second one would interleave the stored conversation.
    const auto stop_guard = ChatStopGuard::claim(request.session_id, ChatStopFlags::shared(), stopped_chat_wait);
    if (!stop_guard)
        return fail(session_answering_text, fmt::format("session {} is answering", request.session_id));
    set_chat_stop_flag(request.session_id, false);
    // What the chat's commands and scripts leave running ends with it: at a stop, else at its end.
    ChildGroupSet children;
    emit_trace_session_start(request.session_id);

    TraceNode user_node;
    user_node.id = "usr-" + request.session_id;
    user_node.session_id = request.session_id;
    user_node.role = "user";
    user_node.input = request.new_message;
    user_node.status = "ok";
    emit_json_event(trace_node_event, trace_node_to_json(user_node));

    if (!skill_index_started.exchange(true) && services.start_skill_index)
        services.start_skill_index();

    ChatRun run;
    run.session_id = request.session_id;
    run.tool_id = request.tool_id;
    run.new_message = request.new_message;

    auto config = TRY(db::get_tool_api_config(db, request.tool_id));
    TRY(db::require_chat_model(config));
    const ordered_json config_json = config;
    run.api_key = TRY(config_text(config_json, "api_key"));
    run.base_url = TRY(config_text(config_json, "base_url"));
    run.model = TRY(config_text(config_json, "model"));

    append_session_event(run.session_id, "SessionStart", {{"model", run.model}, {"tool_id", run.tool_id}});
    run.user_message_id = TRY(db::send_chat_message(db, run.session_id, "user", run.new_message, std::nullopt)).id;
    // Recorded until the chat ends on any path, so the next start closes a question whose answer
    // the program's end cut off.
    if (auto opened = db::answer_opened(db, run.session_id, run.user_message_id); !opened)
        spdlog::warn("[chat] session {} 无法记录进行中的回答: {}", run.session_id, opened.error().text);
    const struct AnswerClosed {
        const db::Database& db;
        const std::string& session_id;
        ~AnswerClosed() { (void)db::answer_closed(db, session_id); }
    } answer_closed{db, run.session_id};
    append_session_event(run.session_id, "UserMessage", {{"content", run.new_message}});
    // From here the question is stored: a page reloaded meanwhile shows the answer that goes on.
    const LiveAnswer live(run.session_id);

    auto installed = skills::get_installed_skills().value_or(std::vector<skills::InstalledSkill>{});
    const json mcp_before = services.mcp ? mcp::collect_offered_mcp_tool_defs(*services.mcp, db) : json::array();
    auto& plugins = ext_plugins::ExternalPluginRegistry::shared();
    const json plugins_before = ext_plugins::collect_external_plugin_tool_defs(plugins);
    const auto system_prompt = build_system_prompt(run, services, installed, mcp_before, plugins_before);

    auto history = TRY(db::list_chat_messages(db, run.session_id));
    run.messages.push_back({{"role", "system"}, {"content", system_prompt}});
    for (const auto& message : history) {
        json content = message.role == "user" ? build_user_content(message.content) : json(message.content);
        run.messages.push_back({{"role", message.role}, {"content", std::move(content)}});
    }

    ProviderRound round_request;
    round_request.url = chat_completions_url(run.base_url);

    // The user's stop, or the task's cancel (the program is exiting).
    const auto stopped = [&stop_guard, cancel = services.cancel] {
        return stop_guard->stopped() || (cancel && cancel->requested());
    };

    run.tools = append_all(skill_tool_definitions(installed), harness::build_agent_tool_list());
    // The MCP servers and the plugins are waited for side by side, at most agent_discovery_wait in
    // all: what is ready then is offered, and the rest comes with a later message. Only a changed
    // plugins folder is connected again. A connect the chat stops waiting for goes on alone (each
    // plugin's answer is bounded by its own 30 s), so its outcome, a plugin that never answers
    // included, is kept and later messages do not wait for that plugin again.
    const auto tools_wait = std::min<std::chrono::milliseconds>(mcp::agent_discovery_wait, services.refresh_timeout);
    const auto tools_deadline = std::chrono::steady_clock::now() + tools_wait;
    const AsideWork plugin_connect([&plugins] { (void)ext_plugins::connect_changed_external_plugins(plugins); });
    if (services.mcp) {
        // Servers that failed in this run, or must be installed first, are contacted aside, and the
        // others are waited for only briefly: they hold up no message. The stop ends the wait.
        mcp::DiscoveryOptions discovery;
        discovery.wait = tools_wait;
        discovery.slow = mcp::SlowServers::ContactedAside;
        discovery.stopped = stopped;
        (void)mcp::collect_mcp_tools(*services.mcp, db, discovery);
        const auto mcp_tools = mcp::collect_offered_mcp_tool_defs(*services.mcp, db);
        if (!mcp_tools.empty())
            spdlog::info("[chat] 注入 {} 个 MCP 工具到 Agent 工具表", mcp_tools.size());
        run.tools = append_all(std::move(run.tools), mcp_tools);
    }
    (void)plugin_connect.wait_until(tools_deadline, stopped);
    const auto plugin_tools = ext_plugins::collect_external_plugin_tool_defs(plugins);
    if (!plugin_tools.empty())
        spdlog::info("[chat] 注入 {} 个外部插件工具到 Agent 工具表", plugin_tools.size());
    run.tools = append_all(std::move(run.tools), plugin_tools);
    if (services.delegate_tool)
        run.tools.push_back(services.delegate_tool());
    run.supports_tools = model_supports_tools(run.model);


    run.tool_context.app = services.app.get();
    run.tool_context.db = services.db.get();
    run.tool_context.tool_id = run.tool_id;
    run.tool_context.session_id = run.session_id;
    run.tool_context.stops_at_start = stop_guard->stops_at_start();
    run.tool_context.window_label = services.window_label;
    run.tool_context.run_subagent = services.run_subagent;
    run.tool_context.installed_skills = installed;
    run.tool_context.skills_folder = services.skills_folder;
    run.tool_context.children = &children;

    SkillUseRecorder skill_uses([database = services.db, tool_id = run.tool_id](const std::string& slug) {
        skills::log_skill_invoke(*database, tool_id, slug, slug);
    });
    RoundHooks hooks;
    hooks.append_session_event = [](std::string_view session_id, std::string_view kind, const json& data) {
        append_session_event(session_id, kind, data);
    };
    hooks.is_stopped = stopped;
    run.tool_context.stopped = stopped;
    ProviderClient client;
    client.cancel = services.cancel;
    client.is_stopped = stopped;
    client.on_waiting = [session_id = run.session_id](const std::string& note) {
        emit_json_event("chat_status", {{"session_id", session_id}, {"status", note}});
    };
    hooks.skill_uses = &skill_uses;
    hooks.retry = services.retry;

    round_request.api_key = run.api_key;
    round_request.model = run.model;
    round_request.session_id = run.session_id;
    round_request.messages = &run.messages;
    round_request.tools = &run.tools;
    round_request.supports_tools = run.supports_tools;

    bool answered = false;  // a round without tool calls ended the rounds
    bool answered_nothing = false;  // that round brought no text either
    for (run.round = 0; run.round < max_chat_rounds; ++run.round) {
        if (stopped()) {
            spdlog::info("[chat] session {} stopped at round {}", run.session_id, run.round + 1);
            return end_stopped(run, services);
        }
        round_request.round = run.round;
        auto outcome = run_provider_round(client, round_request, run.answer, hooks);
        if (!outcome)
            return end_failed(run, services, std::move(outcome).error());
        if (outcome->end == RoundEnd::Stopped)
            return end_stopped(run, services);
        if (outcome->tool_calls.empty()) {
            answered = true;
            answered_nothing = trim_white_space(strip_skill_tags(outcome->content)).empty();
            break;
        }
        const auto end = run_tool_round(run, outcome->content, outcome->tool_calls);
        if (end == ToolRoundEnd::Stopped)
            return end_stopped(run, services);
        if (end == ToolRoundEnd::Forced)
            break;
    }

    append_session_event(run.session_id, "SessionEnd", {{"reason", run.end_reason}});
    std::string final_answer = shown_answer(run.answer.text);
    // A fact that could not be stored stays in the answer, marker and all, so it is not lost.
    if (auto facts = take_memory_facts(final_answer);
        !facts.lines.empty() && append_memory_facts(services, run.tool_id, facts.lines))
        final_answer = std::move(facts.answer);
    if (!answered) {
        final_answer = with_end_note(std::move(final_answer), forced_end_note(run.end_reason));
    } else if (answered_nothing) {
        // A reply of nothing is no answer: the stored message says so instead of being empty.
        spdlog::warn("[chat] session {} round {} brought neither text nor tool calls", run.session_id, run.round + 1);
        const auto note = final_answer.empty() ? empty_answer_note : empty_last_round_note;
        final_answer = with_end_note(std::move(final_answer), note);
    }

    emit_chat_token(run.session_id, final_answer);
    TRY(store_answer(run, services, final_answer));
    emit_json_event("chat-finished", {{"tool_id", run.tool_id}});
    emit_json_event("chat_done", {{"content", final_answer}, {"session_id", run.session_id}});
    return {};
}

}  // namespace orvane::chat
