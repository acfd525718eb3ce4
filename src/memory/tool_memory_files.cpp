#include "memory/tool_memory_files.h"

#include "core/files/atomic_write.h"
#include "core/files/private_folders.h"
#include "core/files/regular_file.h"
#include "core/text/system_error_text.h"
#include "core/text/utf8.h"
#include "platform/paths.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

namespace orvane::memory {

namespace fs = std::filesystem;

namespace {

struct ToolFiles {
    std::string_view tool_id;
    std::string_view folder;  // under the home folder; empty for the home folder itself
    std::vector<std::string_view> names;
};

const std::array<ToolFiles, 3>& tool_files()
{
    static const auto& table = *new std::array<ToolFiles, 3>{{  // never destroyed: tasks read it
        {"claude-code", "", {"CLAUDE.md"}},  // and .claude/MEMORY.md, added below
        {"openclaw", ".openclaw", {"AGENTS.md", "SOUL.md", "MEMORY.md", "USER.md", "TOOLS.md"}},
        {"rederi-agent", ".rederi", {"AGENTS.md", "SOUL.md", "MEMORY.md", "USER.md"}},
    }};
    return table;
}

std::string path_text(const fs::path& path)
{
    return lossy_utf8(path.native());
}

// Memory files are notes; anything far larger is not one and is not read whole into the page.
constexpr std::uintmax_t max_memory_file_bytes = 8u << 20;

std::optional<std::string> read_utf8_file(const fs::path& path)
{
    auto text = read_regular_file(path, max_memory_file_bytes);
    if (!text || !is_utf8(*text))
        return std::nullopt;
    return std::move(*text);
}

std::string modified_text(const fs::path& path)
{
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    if (error)
        return "-";
    const auto system = std::chrono::file_clock::to_sys(time);
    return fmt::format("{:%Y-%m-%d %H:%M}", fmt::localtime(std::chrono::system_clock::to_time_t(system)));
}

// Whether some tool's list names `path`, compared after lexical normalisation, so "a/./b" and
// "a//b" match but a path through a different folder never does.
bool is_listed_memory_file(const fs::path& path)
{
    const auto wanted = path.lexically_normal();
    for (const auto& tool : tool_files()) {
        auto files = list_tool_memory_files(tool.tool_id);
        if (!files)
            continue;
        for (const auto& file : *files)
            if (file.path.lexically_normal() == wanted)
                return true;
    }
    return false;
}

}  // namespace

Result<std::vector<ToolMemoryFile>> list_tool_memory_files(std::string_view tool_id)
{
    const auto unsupported = [&] { return fail(fmt::format("工具 {} 不支持记忆文件", tool_id)); };
    const auto* tool = std::ranges::find(tool_files(), tool_id, &ToolFiles::tool_id);
    if (tool == tool_files().end())
        return unsupported();
    const fs::path home = platform::home_dir();
    if (home.empty())
        return unsupported();
    std::vector<ToolMemoryFile> files;
    const fs::path folder = tool->folder.empty() ? home : home / tool->folder;
    for (const auto name : tool->names)
        files.push_back({std::string(name), folder / name});
    if (tool_id == "claude-code")
        files.push_back({"MEMORY.md", home / ".claude" / "MEMORY.md"});
    return files;
}

Result<std::vector<MemoryFileInfo>> get_memory_files(std::string_view tool_id)
{
    const auto files = TRY(list_tool_memory_files(tool_id));
    std::vector<MemoryFileInfo> infos;
    for (const auto& file : files) {
        MemoryFileInfo info{file.name, path_text(file.path), "", modified_text(file.path), 0};
        if (auto text = read_utf8_file(file.path)) {
            info.size = text->size();
            info.content = std::move(*text);
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

Result<> save_memory_file(const fs::path& path, std::string_view content)
{
    if (!is_listed_memory_file(path))
        return fail(fmt::format("保存失败: 不是受管工具的记忆文件: {}", path_text(path)));
    // The list names a tool's files before the tool has made its folder (~/.claude in a fresh
    // home): the first save makes it, for the owner only, as the tool itself would.
    if (auto folder = create_private_folders(path.lexically_normal().parent_path()); !folder)
        return fail(fmt::format("保存失败: {}", folder.error().text), folder.error().detail);
    if (auto written = write_file_atomically(path, content); !written)
        return fail(fmt::format("保存失败: {}", written.error().text), written.error().detail);
    return {};
}

Result<> delete_memory_file(const fs::path& path)
{
    std::error_code error;
    if (!fs::exists(fs::status(path, error)))
        return fail(fmt::format("文件不存在: {}", path_text(path)));
    const std::string name = path.has_filename() && is_utf8(path.filename().native()) ? path.filename().native() : "";
    if (!name.ends_with(".md"))
        return fail(fmt::format("仅允许删除 .md 记忆文件，拒绝删除: {}", name));
    if (!is_listed_memory_file(path))
        return fail(fmt::format("删除失败: 不是受管工具的记忆文件: {}", path_text(path)));
    if (!fs::remove(path, error))
        return fail(fmt::format("删除失败: {}", error ? system_error_text(error) : system_error_text(ENOENT)));
    return {};
}

}  // namespace orvane::memory
