#include "harness/plugins/file_tools.h"

#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/text/text_lines.h"
#include "core/text/utf8.h"
#include "harness/permissions/path_sandbox.h"
#include "harness/permissions/permission_gate.h"
#include "harness/tool_registry.h"
#include "harness/unicode_case.h"
#include "harness/workdir.h"
#include "memory/documents/document_text.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t read_limit_bytes = 30000;
constexpr std::size_t find_result_limit = 100;
constexpr std::size_t grep_match_limit = 50;
constexpr std::size_t walk_file_limit = 5000;
constexpr std::uintmax_t grep_file_size_limit = 1'000'000;

std::string text_arg(const json& args, const char* key)
{
    if (!args.is_object())
        return {};
    const auto found = args.find(key);
    return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<std::uint64_t> count_arg(const json& args, const char* key)
{
    if (!args.is_object())
        return std::nullopt;
    const auto found = args.find(key);
    if (found == args.end())
        return std::nullopt;
    if (found->is_number_unsigned())
        return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    return std::nullopt;
}

std::string_view trim_ascii(std::string_view text)
{
    const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

const std::array<std::string_view, 6> skipped_names = {".git", "dist", ".venv", "target", "node_modules",
                                                       ".harness-backup"};

bool is_skipped(std::string_view name)
{
    return std::ranges::find(skipped_names, name) != skipped_names.end();
}

enum class EntryKind { Folder, Link, Other };

// What a folder entry is, links not followed.
EntryKind entry_kind(int folder, const dirent& entry)
{
    if (entry.d_type == DT_DIR)
        return EntryKind::Folder;
    if (entry.d_type == DT_LNK)
        return EntryKind::Link;
    if (entry.d_type != DT_UNKNOWN)
        return EntryKind::Other;
    struct stat info {};
    if (::fstatat(folder, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::Other;
    return S_ISDIR(info.st_mode) ? EntryKind::Folder : S_ISLNK(info.st_mode) ? EntryKind::Link : EntryKind::Other;
}

struct WalkedFile {
    fs::path shown;         // where the walk met it, inside the folder
    fs::path real;          // the file itself: `shown`, or where the link at `shown` leads
    std::string_view name;  // the last component of `shown`
};

// Depth first over an explicit stack: the files of a folder before its subfolders, subfolders
// last-found first, links never entered; at most 5000 files. A link is handed out only when it
// leads inside `sandbox` (the resolved working folder), as read_file would read it: a link to a
// file outside is passed over as if it were not there. `root` lies inside `sandbox`, resolved.
void walk_files(const fs::path& sandbox, const fs::path& root, const std::function<void(const WalkedFile&)>& visit)
{
    std::vector<fs::path> folders{root};
    std::size_t handed_out = 0;
    while (!folders.empty()) {
        if (handed_out >= walk_file_limit)
            return;
        const auto folder = std::move(folders.back());
        folders.pop_back();
        DIR* listing = ::opendir(folder.c_str());
        if (!listing)
            continue;
        const int descriptor = ::dirfd(listing);
        while (const dirent* entry = ::readdir(listing)) {
            if (handed_out >= walk_file_limit) {
                ::closedir(listing);
                return;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == ".." || is_skipped(name))
                continue;
            const auto kind = entry_kind(descriptor, *entry);
            if (kind == EntryKind::Folder) {
                folders.push_back(folder / name);
                continue;
            }
            auto file = folder / name;
            auto real = file;
            if (kind == EntryKind::Link) {
                auto target = canonicalize_lenient(file);
                if (!target || !lies_inside(sandbox, *target))
                    continue;
                real = std::move(*target);
            }
            visit(WalkedFile{file, real, name});
            ++handed_out;
        }
        ::closedir(listing);
    }
}

struct Call {
    const db::Database& db;
    commands::AppHandle* app;
    const json& args;
    fs::path workdir;
};

// The sandboxed target of the "path" argument, or the refusal text.
Result<fs::path> target_of(const Call& call)
{
    return resolve_sandboxed_path(call.workdir, text_arg(call.args, "path"));
}

// The working folder resolved, as resolve_sandboxed_path compares against it.
Result<fs::path> sandbox_folder(const Call& call)
{
    return canonicalize_lenient(call.workdir.is_relative() ? fs::absolute(call.workdir) : call.workdir);
}

// Whether the file starts as a PDF or an office document (a ZIP archive) does.
bool looks_like_document(const fs::path& file)
{
    auto opened = open_regular_file(file, std::numeric_limits<std::uintmax_t>::max());
    if (!opened)
        return false;
    char start[4] = {};
    return ::pread(opened->descriptor.get(), start, sizeof start, 0) == sizeof start &&
           (std::string_view(start, 4) == "%PDF" || std::string_view(start, 4) == "PK\x03\x04");
}

// What names one content of a file: its identity, size and change time (empty when it cannot be
// looked at).
std::string content_key(const fs::path& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return {};
    return fmt::format("{}:{}:{}:{}.{}:{}.{}", info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                       info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
}

// The text of the document read last: the model pages through a long document call by call, and
// each call would otherwise read every page again.
std::mutex last_document_mutex;
std::string last_document_key;                          // guarded by last_document_mutex
std::shared_ptr<const std::string> last_document_text;  // guarded by last_document_mutex

// A document's text under the tool's bound, from the last reading while the file is unchanged.
Result<std::shared_ptr<const std::string>> document_text(const fs::path& target)
{
    const auto before = content_key(target);
    {
        const std::lock_guard lock(last_document_mutex);
        if (!before.empty() && before == last_document_key)
            return last_document_text;
    }
    auto text = memory::parse_binary_file(target.native(), memory::tool_text_limit);
    if (!text)
        return std::unexpected(std::move(text).error());
    auto shared = std::make_shared<const std::string>(std::move(*text));
    // Kept only when the file did not change while it was read.
    if (!before.empty() && content_key(target) == before) {
        const std::lock_guard lock(last_document_mutex);
        last_document_key = before;
        last_document_text = shared;
    }
    return shared;
}

// The file as text: UTF-8 as it stands, a PDF or an office document as its text (the model is
// asked to read reports and papers) under the tool's own bound, far above an attachment's, so that
// a long document can be paged through by lines. `cut` tells whether that bound cut it.
Result<std::shared_ptr<const std::string>> file_text(const fs::path& target, bool& cut)
{
    const bool document = memory::is_document_path(target.native());
    if (!(document && looks_like_document(target))) {
        auto text = read_utf8_file(target);
        if (text)
            return std::make_shared<const std::string>(std::move(*text));
        if (!document || text.error().text != not_utf8_text)
            return std::unexpected(std::move(text).error());
    }
    auto text = TRY(document_text(target));
    cut = text->ends_with(memory::truncation_notice);
    return text;
}

std::string read_file(const Call& call)
{
    auto target = target_of(call);
    if (!target)
        return target.error().text;
    bool cut = false;
    const auto text = file_text(*target, cut);
    if (!text)
        return fmt::format("读取失败 {}: {}", display_path(*target), text.error().text);

    const auto lines = split_lines(**text, FinalReturn::Kept);
    const std::uint64_t count = lines.size();
    const std::string whole =
        cut ? fmt::format("共 {} 行（文档过长，只读取了开头 {} MiB 文字）", count, memory::tool_text_limit >> 20)
            : fmt::format("共 {} 行", count);
    const auto offset = count_arg(call.args, "offset");
    if (offset && *offset > count && count > 0)
        return fmt::format("[{} {}，offset {} 已超过最后一行，没有可显示的内容；请用 1 到 {} 之间的 offset]",
                           display_path(*target), whole, *offset, count);
    std::uint64_t start = offset && *offset >= 1 ? *offset - 1 : 0;
    start = std::min(start, count);
    const auto limit = count_arg(call.args, "limit");
    const std::uint64_t end = limit && *limit <= count - start ? start + *limit : count;

    std::string numbered;
    for (auto index = start; index < end; ++index) {
        if (index > start)
            numbered += '\n';
        numbered += fmt::format("{:>6} | {}", index + 1, lines[index]);
    }
    if (numbered.size() > read_limit_bytes) {
        numbered = fmt::format("{}\n\n... [输出已截断，共 {} 字符，显示前 {} 字符]", utf8_cut(numbered, read_limit_bytes),
                               numbered.size(), read_limit_bytes);
    }
    return fmt::format("[{} {}，显示第 {}-{} 行]\n{}", display_path(*target), whole, start + 1, end, numbered);
}

std::string list_dir(const Call& call)
{
    auto target = target_of(call);
    if (!target)
        return target.error().text;
    DIR* listing = ::opendir(target->c_str());
    if (!listing)
        return fmt::format("读取目录失败 {}: {}", display_path(*target), os_error_text(errno));
    const int descriptor = ::dirfd(listing);
    std::vector<std::string> rows;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::fstatat(descriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool folder = S_ISDIR(info.st_mode);
        rows.push_back(fmt::format("{} {:>10}  {}", folder ? "DIR " : "FILE", folder ? 0 : info.st_size, lossy_utf8(name)));
    }
    ::closedir(listing);
    if (rows.empty())
        return fmt::format("[{} 为空目录]", display_path(*target));
    std::string joined;
    for (const auto& row : rows)
        joined += (joined.empty() ? "" : "\n") + row;
    return fmt::format("[{} 共 {} 项]\n{}", display_path(*target), rows.size(), joined);
}

std::string find_files(const Call& call)
{
    const auto query = unicode_lower(trim_ascii(text_arg(call.args, "query")));
    if (trim_ascii(query).empty())
        return "query 不能为空。";
    auto root = target_of(call);
    if (!root)
        return root.error().text;
    const auto sandbox = sandbox_folder(call);
    if (!sandbox)
        return sandbox.error().text;
    std::vector<std::string> found;
    std::size_t scanned = 0;
    walk_files(*sandbox, *root, [&](const WalkedFile& file) {
        ++scanned;
        if (found.size() >= find_result_limit)
            return;
        if (unicode_lower(file.name).find(query) == std::string::npos)
            return;
        struct stat info {};
        const auto size = ::stat(file.real.c_str(), &info) == 0 ? info.st_size : 0;
        found.push_back(fmt::format("{}（{} 字节）", display_path(file.shown), size));
    });
    if (found.empty())
        return fmt::format("在 {} 下未找到文件名包含 \"{}\" 的文件（扫描约 {} 个文件）", display_path(*root), query, scanned);
    std::string joined;
    for (const auto& line : found)
        joined += (joined.empty() ? "" : "\n") + line;
    return fmt::format("找到 {} 个（上限 {}）:\n{}", found.size(), find_result_limit, joined);
}

// The text grep_files searches: none for a file it cannot open, an empty one, one above the size
// limit, a folder, a pipe or device, or bytes that are not UTF-8. `file` is link-free (the walk
// resolved any link), so a link swapped in after the walk is refused, not followed.
std::optional<std::string> read_search_text(const fs::path& file)
{
    auto text = read_link_free_file(file, grep_file_size_limit);
    if (!text || text->empty() || !is_utf8(*text))
        return std::nullopt;
    return std::move(*text);
}

// "*.rs" admits names containing ".rs"; any other glob is a plain substring of the name.
std::string glob_name_filter(std::string_view glob)
{
    if (glob.size() >= 2 && glob.starts_with("*."))
        return std::string(glob.substr(1));
    return std::string(glob);
}

std::string grep_files(const Call& call)
{
    const auto pattern = text_arg(call.args, "pattern");
    if (pattern.empty())
        return "pattern 不能为空。";
    RE2::Options options;
    options.set_log_errors(false);
    const RE2 expression(pattern, options);
    if (!expression.ok())
        return fmt::format("正则表达式无效: {}", expression.error());
    // A whole-file test first, so a file without a match costs one scan instead of one per line.
    // Line anchors become line-wise; texts with "\r" and patterns with \A or \z, where the two could
    // disagree, are tested line by line only.
    const RE2 whole_file("(?m)" + pattern, options);
    const bool prefilter = whole_file.ok() && pattern.find("\\A") == std::string::npos &&
                           pattern.find("\\z") == std::string::npos;
    auto root = target_of(call);
    if (!root)
        return root.error().text;
    const auto filter = glob_name_filter(text_arg(call.args, "glob"));

    const auto sandbox = sandbox_folder(call);
    if (!sandbox)
        return sandbox.error().text;

    std::vector<std::string> matches;
    std::size_t scanned = 0;
    walk_files(*sandbox, *root, [&](const WalkedFile& file) {
        ++scanned;
        if (matches.size() >= grep_match_limit)
            return;
        if (!filter.empty() && file.name.find(filter) == std::string_view::npos)
            return;
        auto text = read_search_text(file.real);
        if (!text)
            return;
        if (prefilter && text->find('\r') == std::string::npos && !RE2::PartialMatch(*text, whole_file))
            return;
        std::size_t number = 0;
        const auto shown = display_path(file.shown);
        for_each_line(*text, FinalReturn::Kept, [&](std::string_view line) {
            ++number;
            if (RE2::PartialMatch(line, expression))
                matches.push_back(fmt::format("{}:{}: {}", shown, number, trim_ascii(line)));
            return matches.size() < grep_match_limit;
        });
    });
    if (matches.empty())
        return fmt::format("在 {} 下未匹配到（扫描约 {} 个文件）", display_path(*root), scanned);
    std::string joined;
    for (const auto& line : matches)
        joined += (joined.empty() ? "" : "\n") + line;
    return fmt::format("{} 个匹配（上限 {}）:\n{}", matches.size(), grep_match_limit, joined);
}

// The writing tools' common end: the sandbox asked again after the user's approval (the answer
// can take a minute), then a write that follows no link below the working folder.
std::string write_checked(const Call& call, const fs::path& approved_target, std::string_view bytes)
{
    auto again = target_of(call);
    if (!again)
        return again.error().text;
    if (*again != approved_target)
        return fmt::format("写入失败 {}: 批准后路径已改变", display_path(approved_target));
    auto folder = sandbox_folder(call);
    if (!folder)
        return folder.error().text;
    if (auto written = write_inside_folder(*folder, approved_target, bytes); !written) {
        const auto& failure = written.error();
        if (failure.step == WriteStep::CreateFolders)
            return fmt::format("创建目录失败 {}: {}", display_path(failure.path), failure.system_error);
        return fmt::format("写入失败 {}: {}", display_path(failure.path), failure.system_error);
    }
    return {};
}

json change_details(const std::optional<Backup>& backup, std::string diff)
{
    return {{"backup", backup ? display_path(backup->file) : std::string()}, {"diff", std::move(diff)}};
}

std::string write_file(const Call& call)
{
    auto target = target_of(call);
    if (!target)
        return target.error().text;
    const auto content = text_arg(call.args, "content");
    auto backup = backup_before_write(call.workdir, *target);
    if (!backup)
        return backup.error().text;
    auto diff = *backup ? summarize_change((*backup)->old_text, content) : std::string("（新文件）");
    auto summary = fmt::format("写入文件 {}（{} 字节）", display_path(*target), content.size());
    if (*backup)
        summary += fmt::format("，原文件已备份到 {}", display_path((*backup)->file));
    if (!check_tool_permission(call.app, call.db, "write_file", summary, change_details(*backup, std::move(diff))))
        return "用户拒绝了本次写文件操作。";
    if (auto failure = write_checked(call, *target, content); !failure.empty())
        return failure;
    auto result = fmt::format("已写入 {}（{} 字节）", display_path(*target), content.size());
    if (*backup)
        result += fmt::format("；原文件备份于 {}", display_path((*backup)->file));
    return result;
}

std::string edit_file(const Call& call)
{
    auto target = target_of(call);
    if (!target)
        return target.error().text;
    const auto old_string = text_arg(call.args, "old_string");
    if (old_string.empty())
        return "old_string 不能为空。";
    const auto new_string = text_arg(call.args, "new_string");
    auto text = read_utf8_file(*target);
    if (!text)
        return fmt::format("读取失败 {}: {}", display_path(*target), text.error().text);
    std::size_t count = 0;
    std::size_t first = std::string::npos;
    for (auto at = text->find(old_string); at != std::string::npos; at = text->find(old_string, at + old_string.size())) {
        if (count++ == 0)
            first = at;
    }
    if (count == 0)
        return fmt::format("未在 {} 中找到 old_string，请先 read_file 确认内容。", display_path(*target));
    if (count > 1)
        return fmt::format("old_string 在 {} 中出现 {} 次，不唯一。请扩大上下文使其唯一。", display_path(*target), count);
    auto edited = *text;
    edited.replace(first, old_string.size(), new_string);

    auto backup = backup_before_write(call.workdir, *target);
    if (!backup)
        return backup.error().text;
    auto summary = fmt::format("编辑文件 {}：替换 {} 字符 → {} 字符", display_path(*target), old_string.size(),
                               new_string.size());
    if (*backup)
        summary += fmt::format("，原文件已备份到 {}", display_path((*backup)->file));
    if (!check_tool_permission(call.app, call.db, "edit_file", summary,
                               change_details(*backup, summarize_change(*text, edited))))
        return "用户拒绝了本次编辑操作。";
    if (auto failure = write_checked(call, *target, edited); !failure.empty())
        return failure;
    auto result = fmt::format("已编辑 {}（1 处替换）", display_path(*target));
    if (*backup)
        result += fmt::format("；原文件备份于 {}", display_path((*backup)->file));
    return result;
}

class CoreFsPlugin final : public ToolPlugin {
public:
    std::string_view name() const override { return "core_fs"; }
    std::vector<Capability> capabilities() const override { return {Capability::FsRead, Capability::FsWrite}; }
    void tools(PluginTables& tables) const override
    {
        for (const char* tool : {"read_file", "list_dir", "grep_files", "find_files"})
            tables.declare_tool_capabilities(name(), tool, {Capability::FsRead});
        for (const char* tool : {"write_file", "edit_file"})
            tables.declare_tool_capabilities(name(), tool, {Capability::FsWrite});
    }
    std::string call(std::string_view tool_name, commands::AppHandle* app, const db::Database& db,
                     const json& args) const override
    {
        const Call call{db, app, args, resolve_harness_workdir(db)};
        if (tool_name == "read_file")
            return read_file(call);
        if (tool_name == "list_dir")
            return list_dir(call);
        if (tool_name == "grep_files")
            return grep_files(call);
        if (tool_name == "find_files")
            return find_files(call);
        if (tool_name == "write_file")
            return write_file(call);
        if (tool_name == "edit_file")
            return edit_file(call);
        return fmt::format("未知工具: {}", tool_name);
    }
};

}  // namespace

std::unique_ptr<ToolPlugin> make_core_fs_plugin()
{
    return std::make_unique<CoreFsPlugin>();
}

}  // namespace orvane::harness
