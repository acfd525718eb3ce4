// The shell grammar and the dangerous-command classifier on arbitrary command lines: every
// reference between the parsed parts points inside the result, both readings end, and a refusal
// always names its reason.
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
    for (const auto dialect : {ShellDialect::Dash, ShellDialect::Bash}) {
        const auto script = parse_shell_script(line, dialect);
        for (std::size_t index = 0; index < script.commands.size(); ++index) {
            const auto& command = script.commands[index];
            if (command.reads_from && *command.reads_from >= index)
                std::abort();
            for (const auto& redirect : command.redirects)
                if (redirect.here_document && *redirect.here_document >= script.here_documents.size())
                    std::abort();
            for (const auto& word : command.words)
                for (const auto& expansion : word.expansions)
                    if (expansion.at + expansion.size > word.text.size())
                        std::abort();
        }
        for (const auto& assignment : script.assignments)
            if (assignment.command > script.commands.size())
                std::abort();
    }
    const auto review = review_command(line, "rm, curl", "/work/project");
    if (review.verdict != CommandVerdict::Run && review.reason.empty())
        std::abort();
    return 0;
}
