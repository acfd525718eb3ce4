#include "app/url_scheme.h"

#include "core/files/atomic_write.h"
#include "core/process/child_process.h"
#include "platform/paths.h"

#include <chrono>

namespace orvane::app {

namespace {

// The characters for which the desktop entry rules require an Exec argument to be quoted.
// (Tab and line breaks are among them, but no entry holds a control character at all.)
constexpr std::string_view reserved_characters = " \"'\\><~|&;$*?#()`";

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
    const std::filesystem::path folder = platform::data_home() / "applications";
    if (!write_file_atomically(folder / url_handler_entry_name, *entry))
        return;
    SpawnOptions options;
    options.argv = {"xdg-mime", "default", url_handler_entry_name, "x-scheme-handler/tarnwell"};
    RunOptions limits;
    limits.timeout = std::chrono::seconds(10);
    (void)run_captured(std::move(options), limits);
}

}  // namespace orvane::app
