#include "harness/permissions/shell_syntax.h"

#include "support/temp_home.h"
#include "support/traced_shell.h"

#include <gtest/gtest.h>

#include <random>

namespace orvane::harness {
namespace {

using CommandWords = std::vector<std::vector<std::string>>;

// Each command's words as the text they stand for, "*" for a word only the shell fills in.
CommandWords words_of(const ShellScript& script)
{
    CommandWords commands;
    for (const auto& command : script.commands) {
        std::vector<std::string> words;
        // A quoted '*' is literal and has the same text, so it looks like a pattern here;
        // MarksWhatEachWordHolds checks the flags that separate them.
        for (const auto& word : command.words)
            words.push_back(word.literal() ? word.text : "*");
        commands.push_back(std::move(words));
    }
    return commands;
}

// The trailing members default to a text that dash reads whole and without error, so a row names
// them only where it differs.
struct SyntaxCase {
    const char* name;
    std::string text;
    // In reading order: commands substituted into a word come before the command that holds it, so
    // "a $(( (1) + $(b) ))" gives b, then a. Those in a here-document come after it, because the
    // body is read later.
    CommandWords commands;
    bool syntax_error = false;
    ShellDialect dialect = ShellDialect::Dash;
    bool unsure = false;
};
void PrintTo(const SyntaxCase& c, std::ostream* out) { *out << c.name; }

class Reading : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(Reading, FindsTheCommandsTheShellRuns)
{
    const auto& c = GetParam();
    const auto script = parse_shell_script(c.text, c.dialect);
    // Compared even when an error is expected: what was complete before the error stays in the
    // reading, so "a; b ( c" keeps a and drops b.
    EXPECT_EQ(words_of(script), c.commands) << c.text;
    EXPECT_EQ(script.syntax_error, c.syntax_error) << c.text;
    EXPECT_EQ(script.unsure, c.unsure) << c.text;
}

// Shared by both tables. GoogleTest wants these names unique within a table and made of letters,
// digits and underscores.
const auto syntax_case_name = [](const auto& info) { return std::string(info.param.name); };

// In "a &>f b" dash sees a in the background, then b with a redirect. In "a 12>f 2>g" a descriptor
// is a single digit, so 12 stays a word and 2 does not. Substitutions in a here-document count
// unless its delimiter is quoted. In "a $(b <<E) c" the document ends with the substitution, so
// the later lines d and E are commands. "{ a; } > f" adds a command without words for the
// redirect.
INSTANTIATE_TEST_SUITE_P(
    Dash, Reading,
    ::testing::Values(
        SyntaxCase{"plain", "a b c", {{"a", "b", "c"}}},
        SyntaxCase{"quotes_and_escapes", "a 'b c' \"d e\" f\\ g", {{"a", "b c", "d e", "f g"}}},
        SyntaxCase{"dollar_single_quote_is_a_plain_dollar", "a $'x'", {{"a", "$x"}}},
        SyntaxCase{"ampersand_redirect_is_a_background", "a &>f b", {{"a"}, {"b"}}},
        SyntaxCase{"carriage_return_is_part_of_a_word", "a\rb c", {{"a\rb", "c"}}},
        SyntaxCase{"comment_only_at_a_word_start", "a b#c #d", {{"a", "b#c"}}},
        SyntaxCase{"comment_ends_at_the_line_despite_a_backslash", "a # b \\\nc", {{"a"}, {"c"}}},
        SyntaxCase{"line_join", "a b\\\nc", {{"a", "bc"}}},
        SyntaxCase{"line_join_kept_in_single_quotes", "a 'b\\\nc'", {{"a", "b\\\nc"}}},
        SyntaxCase{"line_join_inside_an_operator", "a &\\\n& b", {{"a"}, {"b"}}},
        SyntaxCase{"escaped_backslash_before_a_line_end", "a \\\\\nb", {{"a", "\\"}, {"b"}}},
        SyntaxCase{"descriptor_is_one_digit", "a 12>f 2>g", {{"a", "12"}}},
        SyntaxCase{"double_quote_escapes", "a \"\\$x \\q \\\\\"", {{"a", "$x \\q \\"}}},
        SyntaxCase{"here_document", "a <<E\nb c\nE\nd", {{"a"}, {"d"}}},
        SyntaxCase{"here_document_substitution", "a <<E\n$(b x)\nE\n", {{"a"}, {"b", "x"}}},
        SyntaxCase{"here_document_quoted", "a <<'E'\n$(b)\nE\n", {{"a"}}},
        SyntaxCase{"here_document_tabs", "a <<-E\n\t$(b)\n\tE\nc", {{"a"}, {"b"}, {"c"}}},
        SyntaxCase{"here_documents_in_order", "a <<E <<F\n1\nE\n2\nF\nb", {{"a"}, {"b"}}},
        SyntaxCase{"here_document_left_in_a_substitution", "a $(b <<E) c\nd\nE", {{"b"}, {"a", "*", "c"}, {"d"}, {"E"}}},
        SyntaxCase{"default_holding_a_brace", "a ${x:-\"}\"} b", {{"a", "*", "b"}}},
        SyntaxCase{"single_quote_plain_in_double_quoted_default", "a \"${x:-'}'\" b", {{"a", "*", "b"}}},
        SyntaxCase{"single_quotes_in_a_double_quoted_trim", "a \"${x#'}'}\" b", {{"a", "*", "b"}}},
        SyntaxCase{"character_after_a_colon_is_swallowed", "a ${x:$(b)} c", {{"a", "*", "c"}}},
        SyntaxCase{"arithmetic", "a $(( (1) + $(b) ))", {{"b"}, {"a", "*"}}},
        SyntaxCase{"backquotes_nested", "a `b \\`c\\``", {{"c"}, {"b", "*"}, {"a", "*"}}},
        SyntaxCase{"backquotes_read_one_list", "a `b ) c`", {{"b"}, {"a", "*"}}},
        SyntaxCase{"reserved_words_only_first", "a if then fi", {{"a", "if", "then", "fi"}}},
        SyntaxCase{"reserved_word_after_an_assignment", "X=1 if", {{"if"}}},
        SyntaxCase{"quoted_reserved_word", "'if' a", {{"if", "a"}}},
        SyntaxCase{"function", "f() { a; }; f", {{"a"}, {"f"}}},
        SyntaxCase{"function_with_a_simple_body", "f() a b; f", {{"a", "b"}, {"f"}}},
        SyntaxCase{"bad_function_name", ":(){ :|:& };:", {}, true},
        SyntaxCase{"special_builtin_as_function_name", "eval() { a; }", {}, true},
        SyntaxCase{"case_patterns", "case x in (a|b) c;; d) e;; esac", {{"c"}, {"e"}}},
        SyntaxCase{"case_substitutions", "case $(a) in $(b)) c;; esac", {{"a"}, {"b"}, {"c"}}},
        SyntaxCase{"for_words", "for i in do $(a); do b; done", {{"a"}, {"b"}}},
        SyntaxCase{"bad_for_variable", "for 1 in a; do b; done", {}, true},
        SyntaxCase{"unterminated_quote", "a 'b", {}, true},
        SyntaxCase{"error_stops_the_reading", "a; b ( c\nd", {{"a"}}, true},
        SyntaxCase{"case_end_outside_case", "a;; b", {{"a"}}, true},
        SyntaxCase{"compound_redirect", "{ a; } > f", {{"a"}, {}}},
        SyntaxCase{"negation", "! a | b", {{"a"}, {"b"}}},
        SyntaxCase{"double_negation", "! ! a", {}, true},
        SyntaxCase{"empty_subshell", "()", {}, true},
        SyntaxCase{"array_is_an_error", "a=(b c)", {}, true},
        SyntaxCase{"here_string_is_an_error", "a <<< b", {}, true},
        SyntaxCase{"process_substitution_is_an_error", "a <(b)", {}, true},
        SyntaxCase{"pipe_ampersand_is_an_error", "a |& b", {{"a"}}, true},
        SyntaxCase{"patterns_and_lists", "a *.c [x] {b,c} '*'", {{"a", "*", "*", "*", "*"}}},
        SyntaxCase{"function_keyword_is_a_word", "function f { a; }", {{"function", "f", "{", "a"}}, true},
        SyntaxCase{"quoted_brace_in_a_trim", "a ${x#\"}\"} ; b", {{"a", "*"}, {"b"}}},
        SyntaxCase{"here_document_delimiter_in_parts", "a <<E\"F\"\nx\nEF\nb", {{"a"}, {"b"}}},
        SyntaxCase{"arithmetic_is_not_a_substitution", "a $((b x) ); c", {}, true},
        SyntaxCase{"case_fall_through_is_an_error", "a ;& b", {{"a"}}, true},
        SyntaxCase{"backquote_left_open", "a `b \\` ; c #`", {}, true}),
    syntax_case_name);

// Several texts from the dash table return with another result: "a &>f b" is now one command, with
// &>f as its redirect. In ":(){ :|:& };:" the body gives two commands and the call a third. The
// last three rows set unsure instead of syntax_error and expect no commands at all, not even the a
// after shopt, since extglob can change how later text is read.
INSTANTIATE_TEST_SUITE_P(
    Bash, Reading,
    ::testing::Values(
        SyntaxCase{"ampersand_redirect", "a &>f b", {{"a", "b"}}, false, ShellDialect::Bash},
        SyntaxCase{"ansi_c_quotes", "a $'x\\ny'", {{"a", "x\ny"}}, false, ShellDialect::Bash},
        SyntaxCase{"here_string", "a <<< $(b)", {{"b"}, {"a"}}, false, ShellDialect::Bash},
        SyntaxCase{"process_substitution", "a <(b) c", {{"b"}, {"a", "*", "c"}}, false, ShellDialect::Bash},
        SyntaxCase{"array", "x=(a $(b)); c", {{"b"}, {"c"}}, false, ShellDialect::Bash},
        SyntaxCase{"function_keyword", "function f { a; }; f", {{"a"}, {"f"}}, false, ShellDialect::Bash},
        SyntaxCase{"any_function_name", ":(){ :|:& };:", {{":"}, {":"}, {":"}}, false, ShellDialect::Bash},
        SyntaxCase{"pipe_ampersand", "a |& b", {{"a"}, {"b"}}, false, ShellDialect::Bash},
        SyntaxCase{"double_negation", "! ! a", {{"a"}}, false, ShellDialect::Bash},
        SyntaxCase{"case_fall_through", "case x in x) a;& y) b;;& esac", {{"a"}, {"b"}}, false, ShellDialect::Bash},
        SyntaxCase{"long_descriptor", "a 12>f", {{"a"}}, false, ShellDialect::Bash},
        SyntaxCase{"conditional_is_not_followed", "[[ -f x ]] && a", {}, false, ShellDialect::Bash, true},
        SyntaxCase{"arithmetic_command_is_not_followed", "(( x++ ))", {}, false, ShellDialect::Bash, true},
        SyntaxCase{"shopt_is_not_followed", "shopt -s extglob; a", {}, false, ShellDialect::Bash, true}),
    syntax_case_name);

TEST(ShellSyntax, MarksWhatEachWordHolds)
{
    const auto script = parse_shell_script("a *.c {b,c} \"$x\" $(d) '*' ~/e");
    // d sits in a substitution and so comes first, which puts the outer command with its seven
    // words at index 1.
    ASSERT_EQ(script.commands.size(), 2u);
    const auto& words = script.commands[1].words;
    ASSERT_EQ(words.size(), 7u);
    EXPECT_TRUE(words[1].pattern);
    EXPECT_TRUE(words[2].braces);
    // A variable sets expands without substitutes, which is kept for words that run commands.
    EXPECT_TRUE(words[3].expands && !words[3].substitutes);
    EXPECT_TRUE(words[4].substitutes);
    EXPECT_TRUE(words[5].literal() && words[5].quoted);
    // ~/e counts as literal although the shell puts a folder in place of the tilde.
    EXPECT_TRUE(words[6].literal());
    ASSERT_EQ(words[3].expansions.size(), 1u);
    // at and size count within the word's own text, not within the whole script.
    EXPECT_EQ(words[3].text.substr(words[3].expansions[0].at, words[3].expansions[0].size), "$x");
}

TEST(ShellSyntax, ReadsAssignmentsWithTheirCommand)
{
    // X and Y belong to b, while Z=2 has no command word after it and so is alone.
    const auto script = parse_shell_script("X=1 Y=$(a) b; Z=2; \"W\"=3 c");
    ASSERT_EQ(script.assignments.size(), 3u);
    EXPECT_EQ(script.assignments[0].name, "X");
    EXPECT_TRUE(script.assignments[0].literal);
    EXPECT_EQ(script.assignments[0].command, 1u);  // b; the substitution's a comes first
    EXPECT_FALSE(script.assignments[0].alone);
    // The value of Y comes from $(a), so it is known only when the shell runs.
    EXPECT_FALSE(script.assignments[1].literal);
    EXPECT_EQ(script.assignments[2].name, "Z");
    EXPECT_TRUE(script.assignments[2].alone);
    // A quoted name makes no assignment: it is the command word.
    EXPECT_EQ(script.commands.back().words.front().text, "W=3");
}

TEST(ShellSyntax, FollowsPipesLoopsAndFunctions)
{
    const auto piped = parse_shell_script("echo x | sh; { a; b; } | c");
    // The commands are echo 0, sh 1, a 2, b 3 and c 4.
    ASSERT_EQ(piped.commands.size(), 5u);
    EXPECT_EQ(piped.commands[1].reads_from, 0u);
    EXPECT_TRUE(piped.commands[1].reads_from_simple);
    // c reads from a whole group. reads_from then names the group's last command, b, and
    // reads_from_simple is false because the source is not a simple command.
    EXPECT_EQ(piped.commands[4].reads_from, 3u);
    EXPECT_FALSE(piped.commands[4].reads_from_simple);

    const auto loops = parse_shell_script("while :; do a & done; for i in 1; do b & done; while :; do c; done &");
    // The commands are : 0, a 1, b 2, : 3 and c 4; the head of the for loop makes none.
    ASSERT_EQ(loops.commands.size(), 5u);
    EXPECT_EQ(loops.commands[1].spawned_in_loop, ShellLoop::Endless);
    EXPECT_EQ(loops.commands[2].spawned_in_loop, ShellLoop::Bounded);
    // Here the & follows done, so the loop as a whole goes to the background once. c counts as
    // background, but no turn of the loop starts a new background job, hence None.
    EXPECT_TRUE(loops.commands[4].background);
    EXPECT_EQ(loops.commands[4].spawned_in_loop, ShellLoop::None);

    const auto functions = parse_shell_script("f() { g() { a; }; b; }; c");
    ASSERT_EQ(functions.commands.size(), 3u);
    // A command belongs to the innermost function around it: a to g, although g is defined inside
    // f.
    EXPECT_EQ(functions.commands[0].function, "g");
    EXPECT_EQ(functions.commands[1].function, "f");
    EXPECT_EQ(functions.commands[2].function, "");
}

TEST(ShellSyntax, GivesTheTextAHereDocumentFeeds)
{
    const auto script = parse_shell_script("a <<E\n\\$x \\\\ \\` \\q \"y\"\nE\nb <<'F'\n$x \\\\\nF\nc <<G\n$x\nG\n");
    ASSERT_EQ(script.here_documents.size(), 3u);
    // With an unquoted delimiter, a backslash is removed before a dollar sign, a backquote or
    // another backslash. Before q it stays, and so do the double quotes.
    EXPECT_EQ(script.here_documents[0].text, "$x \\ ` \\q \"y\"\n");
    EXPECT_TRUE(script.here_documents[1].literal);
    // The quoted delimiter 'F' switches all of that off: $x and both backslashes stay as written.
    EXPECT_EQ(script.here_documents[1].text, "$x \\\\\n");
    // $x gets its value only when the shell runs, so there is no text to give; nullopt must not be
    // taken for an empty body.
    EXPECT_EQ(script.here_documents[2].text, std::nullopt);
}

TEST(ShellSyntax, StopsAtTheNestingBound)
{
    std::string text = "a";
    // Runs max_shell_nesting + 1 times, which goes one level past the bound, wrapping outward from
    // a.
    for (int level = 0; level <= max_shell_nesting; ++level)
        text = "b $(" + text + ")";
    EXPECT_TRUE(parse_shell_script(text).too_deep);
    // These braces are left open: the bound has to be noticed on the way in, whatever the missing
    // ends would lead to.
    std::string groups;
    for (int level = 0; level <= max_shell_nesting; ++level)
        groups += "{ ";
    EXPECT_TRUE(parse_shell_script(groups + "a").too_deep);
}

// Lines of stand-in programs a … e with words in every quoting: dash (and bash) runs each, and
// every program it starts must be a command of the reading, word for word.
class StandInLines {
public:
    // mt19937 gives a fixed sequence for a seed, so a failing line comes back on the next run with
    // the same standard library.
    explicit StandInLines(unsigned seed) : m_random(seed) {}

    // Joins one to three commands. line and command call each other, with depth one higher each
    // time; command stops nesting at depth 2, which bounds the text.
    std::string line(int depth = 0)
    {
        std::string text = command(depth);
        for (int more = pick(3); more > 0; --more)
            text += choose({" ; ", " && ", " || ", " | ", "\n", " & ", ";", "|", " &\\\n& "}) + command(depth);
        return text;
    }

private:
    // Gives 0 to below - 1, so below must be at least 1.
    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(m_random); }
    std::string choose(std::initializer_list<std::string_view> options)
    {
        return std::string(*(options.begin() + pick(int(options.size()))));
    }
    std::string word()
    {
        return choose({"x", "-r", "'s t'", "\"p q\"", "\\x", "\\\\", "\\\"", "$'z'", "a#b", "#c", "{", "}", "!",
                       "\"a\"\"b\"", "'a'\\''b'", "1>/dev/null", "2>&1", "&>/dev/null", "12>f", "3>f", "x=1", "if",
                       "fi", "do", "{a,b}", "\\\n", "\"a\\\nb\"", "'a\\\nb'", "\"\\$x\"", "\"`a y`\"", "\"$(b z)\"",
                       "`c`", "$(d k)", "${v:-w}", "\"${v:-\"}\"}\"", "\r", "*", "x\\\ny", "$((1+2))", "'$(a)'"});
    }
    std::string simple()
    {
        std::string name(1, char('a' + pick(5)));
        // Three of the six choices are empty, so about half the names stand bare. The others give
        // "a", 'a' and \a, which name the same program and test that quotes are removed from the
        // command word too.
        std::string text = choose({"", "", "", "\"", "'", "\\"});
        if (text == "\\")
            text += name;
        else
            text += name + text;
        for (int words = pick(4); words > 0; --words)
            text += " " + word();
        return text;
    }
    std::string command(int depth)
    {
        // Drawn on every call, even when the shape chosen below does not use it. While depth is
        // below 2, about one time in three it is a whole nested line.
        const std::string inner = depth < 2 && pick(3) == 0 ? line(depth + 1) : simple();
        // Ten of the sixteen numbers pick a special shape; the other six return inner as it is.
        // The here-document shapes drop inner and make their own simple command, with line breaks
        // that put the delimiter on a line of its own. One body in case 6 has an E line inside a
        // substitution, which tests where the document ends.
        switch (pick(16)) {
        case 0: return "{ " + inner + "; }";
        case 1: return "( " + inner + " )";
        case 2: return "if " + simple() + "; then " + inner + "; fi";
        case 3: return "for i in 1 2; do " + inner + "; done";
        case 4: return "case x in x) " + inner + ";; esac";
        case 5: return "f() { " + inner + "; }; f";
        case 6: return simple() + " <<E\n" + choose({"$(a h)", "`b q`", "plain", "x\\\ny", "$(c\nE\n)"}) + "\nE\n";
        case 7: return simple() + " <<'E'\n$(a h)\nE\n";
        case 8: return simple() + " <<-E\n\t$(e t)\n\tE\n";
        case 9: return "! " + inner;
        default: return inner;
        }
    }
    std::mt19937 m_random;
};

// Whether the shell's `argv` is what `words` read: literal words equal, each other word any
// number of words (a substitution may give none, a pattern several).
bool stands_for(const std::vector<ShellWord>& words, const std::vector<std::string>& argv)
{
    // Takes itself as self, since a lambda cannot call itself by name. at counts the arguments
    // used so far and word the words used; both must run out together for a match.
    const auto match = [&](auto&& self, std::size_t at, std::size_t word) -> bool {
        if (word == words.size())
            return at == argv.size();
        if (!words[word].literal()) {
            // Begins with an empty run and tries longer ones until the rest fits. For the words a
            // * c against a x y c, the middle word fails with nothing and with x, then succeeds
            // with x y.
            for (std::size_t end = at; end <= argv.size(); ++end)
                if (self(self, end, word + 1))
                    return true;
            return false;
        }
        return at < argv.size() && argv[at] == words[word].text && self(self, at + 1, word + 1);
    };
    return match(match, 0, 0);
}

class AgainstTheShell : public ::testing::TestWithParam<ShellDialect> {};

TEST_P(AgainstTheShell, EveryProgramStartedIsACommandOfTheReading)
{
    // The parameter settles the binary, the seed, the number of lines and the dialect of the
    // reading; the shell that runs a line and the dialect that reads it must agree.
    const bool bash = GetParam() == ShellDialect::Bash;
    testing::TempHome home;
    const auto root = home.root() / "sandbox";
    std::filesystem::create_directories(root / "bin");
    for (const char* name : {"a", "b", "c", "d", "e"})
        std::filesystem::create_symlink("/bin/true", root / "bin" / name);
    StandInLines maker(bash ? 7 : 11);
    std::vector<std::string> lines;
    for (int index = 0; index < (bash ? 100 : 160); ++index)
        lines.push_back(maker.line());
    const auto traced = testing::trace_lines(lines, root, bash ? "/bin/bash" : "/bin/dash",
                                             (root / "bin").string() + ":/usr/bin:/bin", 5);
    if (!traced.unavailable.empty())
        GTEST_SKIP() << "no sandbox on this machine: " << traced.unavailable;
    std::size_t started = 0;
    int reported = 0;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // The reading of bash stops where it is unsure or finds an error bash may not find; the
        // classifier asks about such a bash script, so only what it reads whole counts here.
        const auto script = parse_shell_script(lines[index], GetParam());
        // Dash is not excused for a syntax error: the commands read before it must still cover
        // whatever dash started.
        if (script.unsure || (bash && script.syntax_error))
            continue;
        for (const auto& program : traced.lines[index]) {
            if (program.argv.empty() || program.argv[0].size() != 1)
                continue;  // not a stand-in
            ++started;
            // Checks one direction only. The reading may hold commands that did not start, such as
            // the right side of || after a success, but a started program it lacks is a failure.
            if (std::ranges::any_of(script.commands, [&](const ShellCommand& command) {
                    return stands_for(command.words, program.argv);
                }))
                continue;
            std::string argv;
            // The brackets show where each word begins and ends, which matters for words that are
            // empty or hold spaces or line ends.
            for (const auto& each : program.argv)
                argv += "[" + each + "] ";
            ADD_FAILURE() << "the shell started " << argv << "which the reading does not hold, in:\n" << lines[index];
            // Stops after ten failures to keep the output readable; the count check at the end is
            // then skipped as well.
            if (++reported == 10)
                return;
        }
    }
    EXPECT_GT(started, 80u);  // the sandbox ran the lines and the recorder saw them start programs
}

INSTANTIATE_TEST_SUITE_P(Shells, AgainstTheShell, ::testing::Values(ShellDialect::Dash, ShellDialect::Bash),
                         [](const auto& info) { return info.param == ShellDialect::Dash ? "dash" : "bash"; });

}  // namespace
}  // namespace orvane::harness
