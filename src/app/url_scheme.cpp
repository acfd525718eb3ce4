#include "app/url_scheme.h"

#include "core/files/atomic_write.h"
#include "core/files/regular_file.h"
#include "core/process/child_process.h"
#include "core/text/text_trim.h"
#include "platform/paths.h"

#include <chrono>

namespace orvane::app {

namespace {

// The characters for which the desktop entry rules require an Exec argument to be quoted.
// (Tab and line breaks are among them, but no entry holds a control character at all.)
constexpr std::string_view reserved_characters = " \"'\\><~|&;$*?#()`";

constexpr const char* scheme_type = "x-scheme-handler/tarnwell";
// Far above any entry this file writes; a larger file there is not ours and is replaced.
constexpr std::uintmax_t max_entry_bytes = 64u << 10;
// A larger list is not read: xdg-mime is then left to edit it.
constexpr std::uintmax_t max_list_bytes = 1u << 20;

// An Exec argument: as it is with "%" doubled, or quoted where it holds a reserved character.
// Quoted, '"', "`", "$" and "\" are escaped with a backslash, and the entry file's own string
// escaping doubles that backslash again. Quotes only where needed: xdg-open's generic mode (plain
// window managers) takes the Exec line's first word as the program, quotes and all.
std::optional<std::string> exec_argument(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::nullopt;
    if (text.find_first_of(reserved_characters) == std::string::npos) {
        std::string plain;
        for (const char c : text)
            plain += c == '%' ? std::string("%%") : std::string(1, c);
        return plain;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': case '`': case '$': quoted += "\\\\"; quoted += c; break;
        case '\\': quoted += "\\\\\\\\"; break;
        case '%': quoted += "%%"; break;
        default: quoted += c;
        }
    }
    return quoted + "\"";
}

// Whether the "[Default Applications]" group of a mimeapps.list names the entry first for the scheme.
bool names_the_entry_as_default(std::string_view list)
{
    const std::string wanted = std::string(scheme_type) + "=";
    bool in_defaults = false;
    for (std::string_view rest = list; !rest.empty();) {
        const auto end = rest.find('\n');
        const std::string_view line = trim_white_space(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with('['))
            in_defaults = line == "[Default Applications]";
        else if (in_defaults && line.starts_with(wanted)) {
            const std::string_view value = line.substr(wanted.size());
            return value.substr(0, value.find(';')) == url_handler_entry_name;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> url_handler_entry(const std::filesystem::path& program)
{
    if (program.empty())
        return std::nullopt;
    auto argument = exec_argument(program.string());
    if (!argument)
        return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvane\n"
           "Exec=" + *argument + " %u\n"
           "NoDisplay=true\n"
           "Terminal=false\n"
           "MimeType=x-scheme-handler/tarnwell;\n";
}

void register_url_scheme()
{
    auto program = platform::current_executable();
    if (!program)
        return;
    auto entry = url_handler_entry(*program);
    if (!entry)
        return;
    // Both files are written only when they change, so a start touches neither the user's
    // mimeapps.list nor the entry when the same program runs again.
    const std::filesystem::path file = platform::data_home() / "applications" / url_handler_entry_name;
    const auto present = read_regular_file(file, max_entry_bytes, Links::Refuse);
    if (!(present && *present == *entry) && !write_file_atomically(file, *entry))
        return;
    if (const auto list = read_regular_file(platform::config_home() / "mimeapps.list", max_list_bytes);
        list && names_the_entry_as_default(*list))
        return;
    RunOptions limits;
    limits.timeout = std::chrono::seconds(10);
    SpawnOptions options;
    options.argv = {"xdg-mime", "default", url_handler_entry_name, scheme_type};
    (void)run_captured(std::move(options), limits);
}

}  // namespace orvane::app
