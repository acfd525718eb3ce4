/*
 * Checks which terminal program is chosen and how a command is handed to it. For each case the
 * test fills a bin folder with stub programs, makes it the whole PATH, sets or clears TERMINAL,
 * and compares the resulting argument list. The fixture restores both variables afterwards.
 */
#include "platform/terminal.h"

#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// `installed` are the programs on PATH; the expected vector names the chosen one by its bare name.
struct TerminalCase {
    const char* name;
    std::vector<std::string> installed;
    std::optional<std::string> preferred;  // $TERMINAL
    // Empty means that no terminal can be found and an error is expected.
    std::vector<std::string> expected;
};
void PrintTo(const TerminalCase& value, std::ostream* out) { *out << value.name; }

class TerminalCommand : public testing::TestWithParam<TerminalCase> {
protected:
    void SetUp() override
    {
        const char* path = std::getenv("PATH");
        m_saved_path = path ? path : "";
        const char* terminal = std::getenv("TERMINAL");
        if (terminal)
            m_saved_terminal = terminal;
    }
    void TearDown() override
    {
        setenv("PATH", m_saved_path.c_str(), 1);
        if (m_saved_terminal)
            setenv("TERMINAL", m_saved_terminal->c_str(), 1);
        else
            unsetenv("TERMINAL");
    }
    orvane::testing::TempHome m_home;
    std::string m_saved_path;
    // Stays empty when TERMINAL was unset, so TearDown can unset it again and not leave an empty
    // value behind.
    std::optional<std::string> m_saved_terminal;
};

TEST_P(TerminalCommand, PicksTheFirstInstalledAndPassesTheCommandAsWords)
{
    const fs::path bin = m_home.root() / "bin";
    fs::create_directories(bin);
    for (const auto& program : GetParam().installed) {
        std::ofstream(bin / program) << "#!/bin/sh\n";
        ::chmod((bin / program).c_str(), 0755);
    }
    // PATH holds this folder alone, so terminals installed on the machine cannot affect the
    // choice.
    setenv("PATH", bin.c_str(), 1);
    if (GetParam().preferred)
        setenv("TERMINAL", GetParam().preferred->c_str(), 1);
    else
        unsetenv("TERMINAL");

    // The last word holds a space and a semicolon; it must come back as one argument, neither
    // split nor quoted.
    const auto argv = orvane::platform::terminal_command({"codex", "--model", "a b; c"});
    if (GetParam().expected.empty()) {
        EXPECT_FALSE(argv);
        return;
    }
    ASSERT_TRUE(argv) << argv.error().text;
    auto expected = GetParam().expected;
    // The result starts with a full path, so the case's bare name is extended: xterm becomes the
    // bin folder's xterm. The empty case has returned by now, so element 0 exists.
    expected[0] = (bin / expected[0]).string();
    EXPECT_EQ(*argv, expected);
}

// With xterm and x-terminal-emulator installed and konsole preferred, the preferred one is missing
// and x-terminal-emulator wins. The gnome-terminal case expects "--" before the command where the
// others expect "-e".
INSTANTIATE_TEST_SUITE_P(
    Installed, TerminalCommand,
    testing::Values(
        TerminalCase{"debian_alternative_first", {"xterm", "x-terminal-emulator"}, "konsole",
                     {"x-terminal-emulator", "-e", "codex", "--model", "a b; c"}},
        TerminalCase{"preferred_next", {"xterm", "konsole"}, "konsole", {"konsole", "-e", "codex", "--model", "a b; c"}},
        TerminalCase{"gnome_takes_double_dash", {"gnome-terminal", "xterm"}, std::nullopt,
                     {"gnome-terminal", "--", "codex", "--model", "a b; c"}},
        TerminalCase{"preferred_missing_falls_through", {"xterm"}, "kitty", {"xterm", "-e", "codex", "--model", "a b; c"}},
        TerminalCase{"none_installed", {}, std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
