#include "chat/loop/session_trace.h"

#include "core/events.h"
#include "core/files/in_place_write.h"
#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/text/system_error_text.h"
#include "core/time_id.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

namespace orvane::chat {

namespace {

constexpr std::string_view trace_extension = ".jsonl";
// A replay sends the whole trace to the page at once: a long session's trace is a few megabytes.
constexpr std::uintmax_t max_trace_bytes = 32u << 20;

// mkdir of each missing folder from the home folder down, mode 0700 (trace files hold the user's
// conversations). Errors are left for the file's open to report.
void create_private_folders(const std::filesystem::path& base, std::initializer_list<const char*> names)
{
    auto folder = base;
    for (const char* name : names) {
        folder /= name;
        (void)::mkdir(folder.c_str(), 0700);
    }
}

bool keeps_character(UChar32 character)
{
    if (character == '-')
        return true;
    if (u_hasBinaryProperty(character, UCHAR_ALPHABETIC))
        return true;
    const auto type = u_charType(character);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool valid_utf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        UChar32 character;
        U8_NEXT(bytes, at, length, character);
        if (character < 0)
            return false;
    }
    return true;
}

// The trace files of sessions deleted in this run, never written again. Never destroyed: a chat
// may still end while the process exits.
std::mutex& removed_mutex()
{
    static auto& mutex = *new std::mutex;
    return mutex;
}

std::set<std::filesystem::path>& removed_sessions()  // guarded by removed_mutex()
{
    static auto& removed = *new std::set<std::filesystem::path>;
    return removed;
}

}  // namespace

std::filesystem::path session_log_dir()
{
    auto home = platform::home_dir();
    if (home.empty())
        home = ".";
    create_private_folders(home, {".orvane", "sessions"});
    return home / ".orvane" / "sessions";
}

std::string sanitize_session_file_name(std::string_view session_id)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(session_id.data());
    const auto length = static_cast<std::int32_t>(session_id.size());
    std::string name;
    name.reserve(session_id.size());
    std::int32_t at = 0;
    while (at < length) {
        const auto start = at;
        UChar32 character;
        U8_NEXT(bytes, at, length, character);
        if (character >= 0 && keeps_character(character))
            name.append(session_id.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        else
            name.push_back('_');
    }
    return name;
}

std::filesystem::path session_log_path(std::string_view session_id)
{
    return session_log_dir() / (sanitize_session_file_name(session_id) + std::string(trace_extension));
}

std::string session_event_line(std::string_view session_id, std::string_view kind, const json& data,
                               std::chrono::system_clock::time_point when)
{
    json event = json::object();
    event["data"] = data;
    event["kind"] = kind;
    event["session_id"] = session_id;
    event["ts"] = utc_rfc3339_text(when);
    return dump_json(event) + "\n";
}

void append_session_event(std::string_view session_id, std::string_view kind, json data)
{
    const auto line = session_event_line(session_id, kind, data, std::chrono::system_clock::now());
    const auto path = session_log_path(session_id);
    // The look at the removed sessions and the write are one step, so a chat still ending in a
    // session being deleted never writes its trace anew after the removal.
    const std::lock_guard lock(removed_mutex());
    if (removed_sessions().contains(path))
        return;
    // A pipe in the file's place is refused: the chat that writes the line never waits on it.
    const auto file = open_regular_file_for_writing(path, WriteOpen::Append, 0600, Links::Refuse);
    if (!file) {
        spdlog::warn("[event_log] 无法打开会话日志 {}: {}", path.string(), file_error_text(file.error()));
        return;
    }
    // One write per line: with O_APPEND each lands whole at the end, so concurrent writers' lines
    // never interleave. Only a short write (a full disk, a signal) takes a second one.
    if (const int error = write_all(file->get(), line); error != 0)
        spdlog::warn("[event_log] 写入事件失败: {}", system_error_text(error));
}

Result<> remove_session_trace(std::string_view session_id)
{
    const auto path = session_log_path(session_id);
    const std::lock_guard lock(removed_mutex());
    removed_sessions().insert(path);
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0)
        return {};
    // Only the program's own file: anything else at the name is left as it is.
    if (!S_ISREG(status.st_mode))
        return {};
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(fmt::format("删除会话日志失败: {}", system_error_text(errno)), path.string());
    return {};
}

std::vector<std::pair<std::string, std::int64_t>> list_session_traces()
{
    std::vector<std::pair<std::string, std::int64_t>> sessions;
    const auto folder = session_log_dir();
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return sessions;
    for (const auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
        if (error)
            break;
        const auto file_name = entries->path().filename().string();
        std::string_view name = file_name;
        if (!valid_utf8(name) || !name.ends_with(trace_extension))
            continue;
        while (name.ends_with(trace_extension))
            name.remove_suffix(trace_extension.size());
        struct stat status{};
        if (::lstat(entries->path().c_str(), &status) != 0)
            continue;
        sessions.emplace_back(std::string(name), std::max<std::int64_t>(status.st_mtim.tv_sec, 0));
    }
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return sessions;
}

Result<ordered_json> replay_session_trace(std::string_view session_id)
{
    const auto path = session_log_path(session_id);
    const auto read = read_regular_file(path, max_trace_bytes);
    if (!read)
        return fail(fmt::format("读取会话日志失败: {}", file_error_text(read.error())), path.string());
    const std::string& text = *read;

    ordered_json events = ordered_json::array();
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // A line half written by a running chat, or not JSON at all, is skipped without a word.
        auto value = parse_ordered_json(line).value_or(ordered_json(ordered_json::value_t::discarded));
        if (!value.is_discarded())
            events.push_back(std::move(value));
    }
    return events;
}

json trace_node_to_json(const TraceNode& node)
{
    const auto optional_text = [](const std::optional<std::string>& value) {
        return value ? json(*value) : json(nullptr);
    };
    json out = json::object();
    out["id"] = node.id;
    out["parent_id"] = optional_text(node.parent_id);
    out["session_id"] = node.session_id;
    out["role"] = node.role;
    out["name"] = optional_text(node.name);
    out["input"] = optional_text(node.input);
    out["output"] = optional_text(node.output);
    out["duration_ms"] = node.duration_ms ? json(*node.duration_ms) : json(nullptr);
    out["is_sidechain"] = node.is_sidechain;
    out["round"] = node.round;
    out["status"] = node.status;
    return out;
}

void emit_trace_node(const TraceNode& node)
{
    emit_json_event(trace_node_event, trace_node_to_json(node));
}

void emit_trace_session_start(std::string_view session_id)
{
    emit_json_event(trace_session_start_event, json{{"session_id", session_id}});
}

}  // namespace orvane::chat
