/*
 * Confines file access to a working folder, and also backs files up, summarizes edits and
 * recognizes internal hosts. A requested path is cleaned of dots, resolved through links and then
 * compared with the resolved folder; the resolved result is what the backup and write steps
 * expect. Writing does not rely on that comparison alone: it walks down from the folder again
 * through open descriptors. A backup uses the same walk and must be taken before the file is
 * replaced, since it reads the old content from disk.
 */
#include "harness/permissions/path_sandbox.h"

#include "core/files/in_place_write.h"
#include "core/files/regular_file.h"
#include "core/process/descriptor.h"
#include "core/text/system_error_text.h"
#include "core/text/text_lines.h"
#include "core/text/utf8.h"
#include "platform/paths.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::harness {

namespace fs = std::filesystem;

std::string os_error_text(int error)
{
    return fmt::format("{} (os error {})", system_error_text(error), error);
}

namespace {

// Tells whether white space starts at byte `at`, which must lie inside the text. `length` is set
// only when the answer is true, and gives the bytes to skip.
bool is_unicode_space(std::string_view text, std::size_t at, std::size_t& length)
{
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        length = 1;
        return true;
    }
    // The multi-byte white space of Unicode: U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028,
    // U+2029, U+202F, U+205F, U+3000.
    for (std::string_view space : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
                                   "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
                                   "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
                                   "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"})
        if (text.substr(at).starts_with(space)) {
            length = space.size();
            return true;
        }
    return false;
}

std::string_view trim_unicode(std::string_view text)
{
    std::size_t length = 0;
    while (!text.empty() && is_unicode_space(text, 0, length))
        text.remove_prefix(length);
    // Going backwards, the width of the last character is unknown, so suffixes of one to three
    // bytes are tried. The match must fill the whole suffix: in "a b" the two-byte suffix starts
    // with a space of length 1, so "b" is not cut off.
    bool trimmed = true;
    while (!text.empty() && trimmed) {
        trimmed = false;
        for (std::size_t size = 1; size <= 3 && size <= text.size(); ++size)
            if (is_unicode_space(text, text.size() - size, length) && length == size) {
                text.remove_suffix(size);
                trimmed = true;
                break;
            }
    }
    return text;
}

// "." dropped, ".." takes off the last kept component but never the first (the root).
fs::path normalized(const fs::path& path)
{
    // Works on the text alone, without looking at the disk. "/a/../../b" keeps "/" and "a", drops
    // "a" at the first "..", ignores the second because one component is left, and ends as "/b".
    std::vector<fs::path> kept;
    for (const auto& component : path) {
        if (component == "." || component.empty())
            continue;
        if (component == "..") {
            if (kept.size() > 1)
                kept.pop_back();
            continue;
        }
        kept.push_back(component);
    }
    fs::path rebuilt;
    for (const auto& component : kept)
        rebuilt /= component;
    return rebuilt;
}

// Compares whole components, not characters, so "/work" holds "/work/a" but not "/workshop". A
// folder also counts as inside itself.
bool starts_with_components(const fs::path& path, const fs::path& folder)
{
    auto inner = path.begin();
    for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
        if (outer->empty())
            continue;  // a trailing separator
        if (inner == path.end() || *inner != *outer)
            return false;
    }
    return true;
}

// Resolves a path whose last parts may not exist yet. With only "/work" on disk, "/work/new/a.txt"
// recurses up to "/work", takes its real location, then appends "new" and "a.txt" on the way back.
Result<fs::path> resolve(const fs::path& path, int links_left)
{
    std::error_code error;
    if (auto real = fs::canonical(path, error); !error)
        return real;
    // A link that resolves to nothing (dangling, or a loop): follow it by hand, so the answer is
    // where writing through it would land.
    if (fs::is_symlink(fs::symlink_status(path, error))) {
        auto target = fs::read_symlink(path, error);
        if (!error && links_left > 0) {
            // A relative link target counts from the folder holding the link, not from the
            // process's current folder.
            if (target.is_relative())
                target = path.parent_path() / target;
            return resolve(normalized(target), links_left - 1);
        }
        return fail(fmt::format("无法解析路径: {}", display_path(path)));
    }
    const auto parent = path.parent_path();
    // Ends the upward recursion: the root is its own parent, and a bare name has an empty one.
    if (parent.empty() || parent == path || !path.has_filename())
        return fail(fmt::format("无法解析路径: {}", display_path(path)));
    auto resolved_parent = resolve(parent, links_left);
    if (!resolved_parent)
        return fail(fmt::format("无法解析路径: {}", display_path(path)));
    return *resolved_parent / path.filename();
}

// UTC time down to the millisecond, used as a folder name. The milliseconds are padded to three
// digits, so 7 becomes "007" and names of one second sort in order.
std::string backup_stamp()
{
    const auto now = std::chrono::system_clock::now();
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return fmt::format("{:%Y%m%d_%H%M%S}{:03}", fmt::gmtime(std::chrono::system_clock::to_time_t(now)), millis);
}

}  // namespace

// For messages, not for opening files: a path may hold bytes that are not UTF-8, and the
// conversion can lose them.
std::string display_path(const fs::path& path)
{
    return lossy_utf8(path.native());
}

Result<fs::path> canonicalize_lenient(const fs::path& path)
{
    // Bounds the links followed by hand along one chain, so links that point at each other end in
    // an error instead of endless recursion.
    constexpr int link_limit = 40;
    return resolve(path, link_limit);
}

// Compares names without touching the disk, so both paths must already be resolved; a link or ".."
// in either would make the answer meaningless.
bool lies_inside(const fs::path& folder, const fs::path& path)
{
    return starts_with_components(path, folder);
}

Result<fs::path> resolve_sandboxed_path(const fs::path& workdir, std::string_view requested)
{
    const auto text = trim_unicode(requested);
    // An empty request means the working folder itself, returned as given and not resolved.
    if (text.empty())
        return workdir;
    fs::path path{std::string(text)};
    // "~/notes" becomes "notes" below the home folder. The separators have to go first, because
    // joining an absolute path would replace the home folder instead of extending it. Without a
    // known home folder, "~" stays an ordinary name below the working folder.
    if (text.starts_with("~")) {
        if (auto home = platform::home_dir(); !home.empty()) {
            auto rest = text;
            while (rest.starts_with("~"))
                rest.remove_prefix(1);
            while (rest.starts_with("/"))
                rest.remove_prefix(1);
            while (rest.starts_with("\\"))
                rest.remove_prefix(1);
            path = home / std::string(rest);
        }
    }
    if (path.is_relative())
        path = workdir / path;
    const auto target = TRY(canonicalize_lenient(normalized(path)));
    // The folder is resolved like the target; otherwise a working folder reached through a link
    // would not match the real paths of its own files.
    const auto folder = TRY(canonicalize_lenient(normalized(workdir.is_relative() ? fs::absolute(workdir) : workdir)));
    // The check sees where links lead: a link in the working folder that points to "/etc" resolves
    // to "/etc" and is refused.
    if (!lies_inside(folder, target))
        return fail(fmt::format("路径越出沙箱（仅允许访问工作目录 {} 内），已拒绝: {}", display_path(folder),
                                display_path(target)));
    return target;
}

Result<std::string> read_utf8_file(const fs::path& file)
{
    // Read whole into memory: a multi-gigabyte log the model picks must not take the program down.
    auto text = read_regular_file(file, max_text_file_bytes);
    // These two codes have their own wording; the others are reported as system errors below.
    if (!text && (text.error().code == not_regular_file || text.error().code == EFBIG))
        return fail(file_error_text(text.error()));
    if (!text)
        return fail(os_error_text(text.error().code));
    // Other encodings are refused rather than converted, so text written back later cannot differ
    // from the file through lost bytes.
    if (!is_utf8(*text))
        return fail(std::string(not_utf8_text));
    return std::move(*text);
}

std::expected<void, WriteFailure> write_inside_folder(const fs::path& resolved_workdir, const fs::path& target,
                                                      std::string_view bytes)
{
    // Both paths must be resolved beforehand, as this is computed from their text. For "/w", the
    // target "/w/a/b.txt" gives "a/b.txt", "/x" gives "../x", and "/w" itself gives ".", which
    // leaves no components; the last two are refused with EINVAL.
    const auto relative = target.lexically_relative(resolved_workdir);
    std::vector<fs::path> components;
    for (const auto& component : relative)
        if (!component.empty() && component != ".")
            components.push_back(component);
    if (components.empty() || components.front() == "..")
        return std::unexpected(WriteFailure{WriteStep::WriteFile, target, os_error_text(EINVAL)});

    Descriptor folder(::open(resolved_workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return std::unexpected(WriteFailure{WriteStep::CreateFolders, resolved_workdir, os_error_text(errno)});
    fs::path walked = resolved_workdir;
    // Stops before the last component: for "a/b/c.txt" it creates and enters "a" and "b", and
    // leaves "c.txt" to the file open.
    for (std::size_t index = 0; index + 1 < components.size(); ++index) {
        const auto& name = components[index];
        walked /= name;
        // An existing name is fine here; if it is not a folder, the open below fails on
        // O_DIRECTORY.
        if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            return std::unexpected(WriteFailure{WriteStep::CreateFolders, target.parent_path(), os_error_text(errno)});
        // Each step opens relative to the folder already held and does not follow a link, so a
        // folder replaced by a link since the path was resolved cannot lead the write elsewhere.
        Descriptor next(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return std::unexpected(WriteFailure{WriteStep::CreateFolders, target.parent_path(), os_error_text(errno)});
        folder = std::move(next);
    }
    // A named pipe in the file's place is turned away instead of waiting for a reader.
    const auto file =
        open_regular_file_for_writing(folder.get(), components.back(), WriteOpen::Replace, 0666, Links::Refuse);
    if (!file) {
        const int code = file.error().code;
        return std::unexpected(WriteFailure{WriteStep::WriteFile, target,
                                            code == not_regular_file ? file_error_text(file.error()) : os_error_text(code)});
    }
    // In place, so a full disk leaves the old content.
    if (const int error = replace_file_content(file->get(), bytes); error != 0)
        return std::unexpected(WriteFailure{WriteStep::WriteFile, target, os_error_text(error)});
    return {};
}

Result<std::optional<Backup>> backup_before_write(const fs::path& workdir, const fs::path& target)
{
    struct stat info {};
    // With no file to lose, the result is a success holding no backup, which differs from a backup
    // that failed.
    if (::stat(target.c_str(), &info) != 0)
        return std::optional<Backup>{};
    auto old_text = read_utf8_file(target);
    if (!old_text)
        return fail(fmt::format("读取原文件失败 {}: {}", display_path(target), old_text.error().text));
    // The target is expected in resolved form, so the folder must be too, or the relative path
    // between them would be wrong.
    const auto folder = TRY(canonicalize_lenient(normalized(workdir.is_relative() ? fs::absolute(workdir) : workdir)));
    const auto stamp = backup_stamp();
    const auto relative = target.lexically_relative(folder);
    const auto below = fs::path(".harness-backup") / stamp / relative;
    // The copy keeps the file's place below the stamp, as in ".harness-backup/<stamp>/src/a.txt".
    // Going through the folder walk creates the missing folders and refuses links among them.
    if (auto written = write_inside_folder(folder, folder / below, *old_text); !written) {
        if (written.error().step == WriteStep::CreateFolders)
            return fail(fmt::format("创建备份目录失败: {}", written.error().system_error));
        return fail(fmt::format("备份原文件失败: {}", written.error().system_error));
    }
    // The returned path is built on the working folder as the caller wrote it, not on its resolved
    // form. The old text goes along, sparing a second read.
    return std::optional<Backup>{Backup{workdir / below, std::move(*old_text)}};
}

std::string summarize_change(std::string_view old_text, std::string_view new_text)
{
    constexpr std::size_t side_limit = 300;
    constexpr std::size_t shown_limit = 250;
    const auto old_lines = split_lines(old_text, FinalReturn::Kept);
    const auto new_lines = split_lines(new_text, FinalReturn::Kept);
    const auto n = old_lines.size();
    const auto m = new_lines.size();
    if (n == 0 && m == 0)
        return "（无变化）";
    // Caps the table below at 301 × 301 cells and keeps its counts, at most 300, well within 16
    // bits.
    if (n > side_limit || m > side_limit)
        return fmt::format("（文件较大：旧 {} 行 → 新 {} 行，跳过详细 diff）", n, m);

    // lcs[i][j]: the longest common subsequence of old[i..] and new[j..].
    std::vector<std::uint16_t> lcs((n + 1) * (m + 1), 0);
    // The extra row and column stay zero and stand for an exhausted side, so the fill needs no
    // special case at the ends.
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return lcs[i * (m + 1) + j]; };
    // Runs from the ends backwards, because each cell depends on the cells after it.
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            at(i, j) = old_lines[i] == new_lines[j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                                                    : std::max(at(i + 1, j), at(i, j + 1));

    std::vector<std::string> listing;
    std::size_t i = 0;
    std::size_t j = 0;
    // Follows the table forward, and on a tie lists the removal first. Old lines a, b against new
    // a, c give " a", then both neighbours are 0, so "-b" comes next and the loop after this one
    // adds "+c".
    while (i < n && j < m) {
        if (old_lines[i] == new_lines[j]) {
            listing.push_back(fmt::format(" {}", old_lines[i]));
            ++i;
            ++j;
        } else if (at(i + 1, j) < at(i, j + 1)) {
            listing.push_back(fmt::format("+{}", new_lines[j++]));
        } else {
            listing.push_back(fmt::format("-{}", old_lines[i++]));
        }
    }
    for (; i < n; ++i)
        listing.push_back(fmt::format("-{}", old_lines[i]));
    for (; j < m; ++j)
        listing.push_back(fmt::format("+{}", new_lines[j]));

    std::string shown;
    // Two sides of 300 lines with nothing in common list 600 entries, so the output needs its own
    // limit.
    for (std::size_t index = 0; index < std::min(listing.size(), shown_limit); ++index) {
        if (index > 0)
            shown += '\n';
        shown += listing[index];
    }
    if (listing.size() <= shown_limit)
        return fmt::format("{} 处变更:\n{}", listing.size(), shown);
    return fmt::format("{} 处变更，显示前 {} 行:\n{}", listing.size(), shown_limit, shown);
}

// Judges the host by its text alone, without a name lookup. It must come without a port, since a
// colon marks it as an IPv6 literal.
bool is_internal_host(std::string_view host)
{
    // A URL writes an IPv6 host in brackets, so "[::1]" is compared as "::1".
    while (!host.empty() && (host.front() == '[' || host.front() == ']'))
        host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']'))
        host.remove_suffix(1);
    std::string text(host);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const bool ipv6 = text.find(':') != std::string::npos;
    if (text == "localhost" || (text.size() > 9 && text.ends_with(".localhost")) || text == "::1" ||
        (text.size() >= 5 && text.starts_with("fe80:")) || text.starts_with("0."))
        return true;
    // The unique-local prefixes apply to IPv6 literals only: as a name prefix they would refuse
    // public sites whose names begin with those letters.
    if (ipv6)
        return text.starts_with("fc") || text.starts_with("fd");
    std::vector<std::uint64_t> numbers;
    std::size_t start = 0;
    // Runs one position past the end so that the last part is handled like those before a dot.
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != '.')
            continue;
        std::string_view part = std::string_view(text).substr(start, at - start);
        start = at + 1;
        if (part.starts_with('+'))
            part.remove_prefix(1);
        // Skipping empty parts lets "127.0.0.1." with its closing dot still yield four numbers.
        // Ten digits are enough for 4294967295, the largest value kept, and cannot overflow 64
        // bits.
        if (part.empty() || part.size() > 10)
            continue;
        std::uint64_t value = 0;
        bool digits = true;
        for (char c : part) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (digits && value <= 0xFFFFFFFFull)
            numbers.push_back(value);
    }
    if (numbers.size() != 4)
        return false;
    const auto a = numbers[0];
    const auto b = numbers[1];
    return a == 10 || a == 127 || (a == 100 && b >= 64 && b <= 127) || (a == 169 && b == 254) ||
           (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

}  // namespace orvane::harness
