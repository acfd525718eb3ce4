// The shell grammar and the dangerous-command classifier on arbitrary command lines: every
// reference between the parsed parts points inside the result, and classifying always ends.
#include "harness/permissions/command_classifier.h"
#include "harness/permissions/shell_syntax.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvane::harness;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto script = parse_shell_script(line);
    for (std::size_t index = 0; index < script.commands.size(); ++index) {
        const auto& command = script.commands[index];
        if (command.reads_from && *command.reads_from >= index)
            std::abort();
        for (const auto& redirect : command.redirects)
            if (redirect.here_document && *redirect.here_document >= script.here_documents.size())
                std::abort();
    }
    (void)classify_dangerous_command(line, "rm, curl", "/work/project");
    return 0;
}
