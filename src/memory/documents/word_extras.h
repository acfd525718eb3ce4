// What a Word document's body refers to beyond its own runs, read as its readers show it: the
// automatic numbers and bullets of numbering.xml (with the paragraph styles that carry them), the
// footnotes, endnotes and comments, equations in a linear form, and the imported chunks
// (w:altChunk: HTML, a web page archive or plain text) that some writers make a body of. Also the
// test that tells a password-protected Office file from a damaged one. Forward scans over the
// parts' text, no XML parser; any thread, one owner per object.
#pragma once
#include "core/result.h"
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::memory {

// The list labels of one document, counted paragraph by paragraph in document order.
class WordNumbering {
public:
    WordNumbering() = default;
    // From word/numbering.xml and word/styles.xml (either may be empty).
    WordNumbering(std::string_view numbering, std::string_view styles);

    // The label of the next paragraph with the list `num_id` (empty: none given, "0": none) at
    // level `level` (none: the style's, else 0) in paragraph style `style`, as a text export shows
    // it: four blanks per level from the first (none for a heading, whose style has an outline
    // level), the level's text with its numbers, and a blank.
    // Empty for a paragraph without a list. Counts the paragraph.
    std::string next_label(std::string_view num_id, std::optional<int> level, std::string_view style);

    bool empty() const { return m_nums.empty(); }

private:
    struct Level {
        int start = 1;
        std::string format = "decimal";
        std::string text;
        std::string style;  // the paragraph style that this level is for
        bool legal = false;
    };
    struct Abstract {
        std::array<Level, 9> levels;
        std::array<int, 9> counters{};
        std::array<bool, 9> counted{};
    };
    struct Num {
        std::string abstract;
        std::map<int, int> start_overrides;
        std::set<int> overridden;  // levels whose override has been applied
    };
    struct Style {
        std::string num_id;
        std::optional<int> level;
        std::string based_on;
        bool outline = false;  // a heading's style
    };

    std::map<std::string, Abstract, std::less<>> m_abstracts;
    std::map<std::string, Num, std::less<>> m_nums;
    std::map<std::string, Style, std::less<>> m_styles;
};

// The number `value` written in the list number format `format` ("decimal", "lowerLetter",
// "upperRoman", "chineseCounting", …); an unknown format writes decimal.
std::string format_list_number(int value, std::string_view format);

// The label of a slide paragraph's automatic number (a:buAutoNum's `type`, such as "arabicPeriod"
// or "alphaLcParenR"), for the number `value`.
std::string slide_number_label(int value, std::string_view type);

// The notes of a notes part (word/footnotes.xml or word/endnotes.xml; the element `w:footnote` or
// `w:endnote`), by id, each its paragraphs' text trimmed; the separators are left out.
std::map<std::string, std::string, std::less<>> read_notes(std::string_view part, std::string_view element);

struct WordComment {
    std::string author;
    std::string text;
};
// The comments of word/comments.xml, by id.
std::map<std::string, WordComment, std::less<>> read_comments(std::string_view part);

// The number format of the endnotes (or footnotes: `element` "w:footnotePr") that
// word/settings.xml names, else `otherwise`.
std::string note_number_format(std::string_view settings, std::string_view element, std::string_view otherwise);

// The content of an m:oMath element (its characters between the start and end tags) in a linear
// form: a fraction as a/b, powers and indices as x^2 and x_i, a root as √x, n-ary operators with
// their limits, delimiters, functions and matrices, each part in parentheses where it is more
// than one character.
std::string linear_math(std::u32string_view content);

// The text of an imported chunk's part as a reader of it sees it: an HTML page's text (blocks on
// lines of their own, scripts and styles left out, entities decoded, its charset honoured), a web
// page archive's HTML part (MIME, quoted-printable or Base64), or plain text as it is.
std::string chunk_text(std::string_view bytes);

// Whether the file open at `fd` is an Office file protected with a password: a compound file (the
// container Office encrypts into) that holds an "EncryptedPackage" stream.
bool is_password_protected_office_file(int fd);

}  // namespace orvane::memory
