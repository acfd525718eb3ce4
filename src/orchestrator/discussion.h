// The multi-agent discussion: one task put to several managed tools' providers at once, each in a
// single streamed request without tools, and the summarising agent that merges their answers.
// Failures never escape an agent: they travel in its result. Blocking: call from a task.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::orchestrator {

struct SubAgentResult {
    std::string tool_id;
    std::string agent_name;
    std::string content;
    std::optional<std::string> error;
};
void to_json(ordered_json& out, const SubAgentResult& result);
// The record as summarize_discussion receives it: tool_id, agent_name and content required texts;
// error a text, null or absent.
Result<SubAgentResult> read_subagent_result(const json& value);

// The display label of a tool id; an id outside the table is its own label.
std::string orchestrator_tool_label(std::string_view tool_id);

extern const char* const discussion_system_prompt;
extern const char* const summary_system_prompt;

// The user's stop of a discussion, asked at least once a second while an agent waits or reads;
// empty: none.
using DiscussionStop = std::function<bool()>;

// The error of an agent that the user's stop cut short; its content is what had come.
extern const char* const discussion_stopped_text;
// The opening of the error of an agent whose stream broke off or ended before it said it was
// complete ("[DONE]" or a finish reason), followed by the reason; its content is what had come.
extern const char* const discussion_cut_prefix;
// The error of an agent whose answer came whole but without any text (only reasoning, or nothing).
extern const char* const discussion_empty_text;

// One agent: the tool's provider through get_tool_api_config, one streamed "/chat/completions"
// with the system prompt and the task, 120 s for the whole exchange. Never fails. A stop ends the
// request within a second, the text gathered so far kept, with discussion_stopped_text as error;
// a stream cut on its way keeps its text too, with "回答中断: {reason}", and an error event inside
// the stream gives "API 返回错误: {message}". The answer is the pieces' content and refusal
// (never their reasoning); a finish reason that cut it adds cut_answer_note. A 200 body without
// any data line is read by read_plain_body: a whole completion is the answer, an error body
// "API 返回错误: {message}", anything else not_event_stream_text.
// The tokens the provider reports are stored for the tool (insert_token_usage, no session).
SubAgentResult run_discussion_agent(const db::Database& database, const std::string& tool_id, const std::string& system_prompt,
                                    const std::string& task, const DiscussionStop& stop = {});

// Every agent at once; one result per id, in the order of the ids. After a stop the agents that
// had answered keep their answers and the others end as stopped.
std::vector<SubAgentResult> run_subagents(const db::Database& database, const std::string& task,
                                          const std::vector<std::string>& tool_ids, const DiscussionStop& stop = {});

// The user message that asks the main tool to merge the answers; an answer that came with an
// error (cut, stopped) is named as incomplete.
std::string summary_request(const std::string& task, const std::vector<SubAgentResult>& results);
// The main tool's summary, or its agent's error.
Result<std::string> summarize_discussion(const db::Database& database, const std::string& task,
                                         const std::vector<SubAgentResult>& results, const std::string& main_tool_id);

}  // namespace orvane::orchestrator
