// Bodies of the memory and document commands: the managed tools' memory files and their summary,
// chat attachments read as text, Base64 or document text, and the screenshot tool's capture and
// window list. Each answers its operation's value or error text unchanged. Command thread, except
// summarize_memory_file, which runs as a task.
#pragma once
#include "commands/context.h"
#include "core/json_fwd.h"
#include "core/result.h"

namespace orvane::commands {

Result<ordered_json> get_memory_files(Context& context, const json& args);    // toolId → [MemoryFile]
Result<ordered_json> save_memory_file(Context& context, const json& args);    // path, content, readDigest? → {backup|null, digest}
Result<ordered_json> delete_memory_file(Context& context, const json& args);  // path → null
Result<ordered_json> summarize_memory_file(Context& context, const json& args);  // fileContent, toolId → text
Result<ordered_json> read_file_text(Context& context, const json& args);      // path → text
Result<ordered_json> read_file_base64(Context& context, const json& args);    // path → Base64
Result<ordered_json> parse_binary_file(Context& context, const json& args);   // path → document text
Result<ordered_json> parse_binary_data(Context& context, const json& args);   // name, Base64 data → document text
Result<ordered_json> get_visible_windows(Context& context, const json& args);  // → [WindowInfo]
Result<ordered_json> capture_immediate(Context& context, const json& args);    // → PNG data URL
Result<ordered_json> capture_screen(Context& context, const json& args);       // app → PNG data URL

}  // namespace orvane::commands
