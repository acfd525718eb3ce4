// Documents read as their readers show them: list numbers and bullets, numbered headings, notes,
// comments, equations, ruby, tracked moves and imported chunks in Word files; slide numbers;
// workbook cells in their columns and rich text whole; files protected with a password. The files
// are made by real producers: pandoc and LibreOffice (fixtures/make-fixtures.sh, which writes
// LibreOffice's own text export beside each), python-docx and openpyxl at test time, and
// xlsx-populate (npm) for the protected workbook; the markup no producer here writes (a tracked
// move, an imported web page) is written as Word writes it.
#include "memory/documents/document_text.h"

#include "core/files/zip_archive.h"
#include "core/process/child_process.h"
#include "memory/documents/word_extras.h"
#include "support/file_text.h"
#include "support/source_dir.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

namespace orvane::memory {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;

fs::path produced(std::string_view name)
{
    return orvane::testing::source_dir() / "tests/memory/fixtures" / name;
}

void zip_parts(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& parts)
{
    std::vector<ZipEntry> entries;
    for (const auto& [name, bytes] : parts)
        entries.push_back({name, ZipEntryKind::File, 0644, bytes});
    ASSERT_TRUE(write_zip_file(path, entries));
}

std::string word_body(std::string_view body)
{
    return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="w" xmlns:m="m" xmlns:r="r">)"
                       R"(<w:body>{}</w:body></w:document>)",
                       body);
}

// The label of each line that has one (its leading blanks and the first word, when that word is
// a number or a bullet), in order: what a text export shows of a document's lists.
std::vector<std::string> labels(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream split(text);
    for (std::string line; std::getline(split, line);) {
        const auto start = line.find_first_not_of(' ');
        const auto end = line.find(' ', start);
        if (start == std::string::npos || end == std::string::npos)
            continue;
        const auto word = std::string_view(line).substr(start, end - start);
        const bool bullet = word == "•";
        const bool number = word.size() >= 2 && word.ends_with('.') &&
                            word.find_first_not_of("0123456789.abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
        if (bullet || number)
            found.push_back(line.substr(0, end));
    }
    return found;
}

class ProducedDocuments : public ::testing::Test {
protected:
    orvane::testing::TempHome home;
    fs::path file(std::string_view name) const { return home.tmp() / name; }

    // Runs Debian's python3 on `script` with the file to write as its argument.
    void python(const std::string& script, const fs::path& out) const
    {
        SpawnOptions options;
        options.argv = {"/usr/bin/python3", "-c", script, out.string()};
        const auto ran = run_captured(options);
        ASSERT_TRUE(ran && ran->status.success()) << (ran ? ran->stderr_text : ran.error().text);
    }
};

TEST_F(ProducedDocuments, WordListsHeadingsNotesCommentsEquationsAndRubyAsTheirReadersShowThem)
{
    // pandoc: a contract's clauses, bullets, a footnote and equations.
    const auto contract = extract_docx_text(produced("contract.docx"));
    ASSERT_TRUE(contract) << contract.error().text;
    EXPECT_EQ(*contract, "付款条款\n"
                         "    1. Scope of the work.\n"
                         "    2. Payment is made as follows:\n"
                         "        a. By cash.\n"
                         "        b. By cheque.[1]\n"
                         "    3. Delivery within 30 days.\n"
                         "    • first bullet\n"
                         "    • second bullet\n"
                         "The area is (a+b)/2 and E=mc^2 holds.\n"
                         "∑_(i=1)^n x_i\n\n"
                         "─── 脚注 ───\n"
                         "[1] Cheques are payable to the company.");
    // LibreOffice: numbered headings, a comment on a few words, an endnote and ruby.
    const auto review = extract_docx_text(produced("review.docx"));
    ASSERT_TRUE(review) << review.error().text;
    EXPECT_EQ(*review, "1. Terms\n"
                       "The price is fixed for a year.\n"
                       "1.1. Notice\n"
                       "Notice is given in writing[i].\n"
                       "2. Names\n"
                       "日本語の漢字(かんじ)を読む。\n\n"
                       "─── 尾注 ───\n"
                       "[i] Email counts as writing.\n\n"
                       "─── 批注 ───\n"
                       "[1] Li Lei（“is fixed”）：Too high?");
    // The numbers and bullets are those of LibreOffice's own export, level for level.
    for (const char* name : {"contract.docx", "review.docx", "doc.docx"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(labels(extract_docx_text(produced(name)).value()), labels(read_file(produced(std::string(name) + ".txt"))));
    }
}

// python-docx numbers through paragraph styles ("List Number", "List Bullet"), whose bullet is a
// Symbol font character; a heading style without a list has no number.
TEST_F(ProducedDocuments, ListsNumberedThroughTheirStyles)
{
    python("import docx, sys\n"
           "d = docx.Document()\n"
           "d.add_paragraph('Steps', style='Heading 1')\n"
           "for t in ['one', 'two', 'three']: d.add_paragraph(t, style='List Number')\n"
           "d.add_paragraph('After.')\n"
           "d.add_paragraph('dot', style='List Bullet')\n"
           "d.save(sys.argv[1])\n",
           file("styles.docx"));
    EXPECT_EQ(extract_docx_text(file("styles.docx")).value(),
              "Steps\n    1. one\n    2. two\n    3. three\nAfter.\n    • dot");
}

// Numbering as numbering.xml defines it: formats, restarts, a level's text naming the levels
// above it, a list's start override, a level that goes back up, and the formats of Chinese
// contracts.
TEST_F(ProducedDocuments, NumberingFollowsItsDefinitions)
{
    const std::string numbering = R"xml(<w:numbering xmlns:w="w">
        <w:abstractNum w:abstractNumId="7">
          <w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="chineseCounting"/><w:lvlText w:val="第%1条"/></w:lvl>
          <w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1.%2"/><w:isLgl/></w:lvl>
          <w:lvl w:ilvl="2"><w:start w:val="1"/><w:numFmt w:val="lowerLetter"/><w:lvlText w:val="(%3)"/></w:lvl>
        </w:abstractNum>
        <w:abstractNum w:abstractNumId="8">
          <w:lvl w:ilvl="0"><w:start w:val="9"/><w:numFmt w:val="upperRoman"/><w:lvlText w:val="%1."/></w:lvl>
        </w:abstractNum>
        <w:num w:numId="1"><w:abstractNumId w:val="7"/></w:num>
        <w:num w:numId="2"><w:abstractNumId w:val="8"/></w:num>
        <w:num w:numId="3"><w:abstractNumId w:val="8"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="1"/></w:lvlOverride></w:num>
        </w:numbering>)xml";
    const auto item = [](int num, int level, std::string_view text) {
        return fmt::format(R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="{}"/><w:numId w:val="{}"/></w:numPr></w:pPr><w:r><w:t>{}</w:t></w:r></w:p>)",
                           level, num, text);
    };
    // A tracked change of the paragraph's properties holds its old list: not its number.
    const std::string changed =
        R"(<w:p><w:pPr><w:pPrChange><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="2"/></w:numPr></w:pPr></w:pPrChange></w:pPr>)"
        R"(<w:r><w:t>was listed</w:t></w:r></w:p>)";
    const std::string body = item(1, 0, "定义") + item(1, 1, "甲方") + item(1, 2, "名称") + item(1, 2, "地址") +
                             item(1, 1, "乙方") + item(1, 0, "付款") + item(1, 2, "现金") + changed + item(2, 0, "nine") +
                             item(2, 0, "ten") + item(3, 0, "again") + item(0, 0, "none") + item(4, 0, "unknown");
    zip_parts(file("numbered.docx"), {{"word/document.xml", word_body(body)}, {"word/numbering.xml", numbering}});
    EXPECT_EQ(extract_docx_text(file("numbered.docx")).value(),
              "第一条 定义\n        1.1 甲方\n            (a) 名称\n            (b) 地址\n        1.2 乙方\n"
              "    第二条 付款\n            (a) 现金\nwas listed\n    IX. nine\n    X. ten\n    I. again\nnone\nunknown");

    for (const auto& [value, format, text] : std::vector<std::tuple<int, const char*, const char*>>{
             {11, "chineseCounting", "十一"},  {20, "chineseCounting", "二十"},   {105, "chineseCounting", "一百零五"},
             {3, "chineseLegalSimplified", "叁"}, {28, "upperLetter", "BB"}, {4, "lowerRoman", "iv"},
             {7, "decimalZero", "07"},          {3, "decimalEnclosedCircle", "③"}, {2, "ideographTraditional", "乙"},
             {5, "ordinal", "5"}}) {
        EXPECT_EQ(format_list_number(value, format), text) << format << " " << value;
    }
}

// Word's markup that the producers here do not write: the source of a tracked move (its
// destination holds the same words), a deletion, an equation's constructs, a gloss over its base,
// a footnote with a mark of its own, and a body made of an imported web page.
TEST_F(ProducedDocuments, MovesEquationsRubyAndImportedChunks)
{
    const std::string body =
        R"(<w:p><w:moveFromRangeStart w:id="1"/><w:moveFrom w:id="2"><w:r><w:t>Moved clause.</w:t></w:r></w:moveFrom>)"
        R"(<w:moveFromRangeEnd w:id="1"/><w:r><w:t xml:space="preserve">Kept </w:t></w:r><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>)"
        R"(<w:ins><w:r><w:t>added</w:t></w:r></w:ins></w:p>)"
        R"(<w:p><w:moveTo w:id="3"><w:r><w:t>Moved clause.</w:t></w:r></w:moveTo></w:p>)"
        R"(<w:p><w:r><w:t xml:space="preserve">Root </w:t></w:r><m:oMath><m:rad><m:radPr><m:degHide m:val="1"/></m:radPr><m:deg/>)"
        R"(<m:e><m:r><m:t>x+1</m:t></m:r></m:e></m:rad><m:r><m:t>=</m:t></m:r><m:d><m:dPr><m:begChr m:val="["/><m:endChr m:val="]"/></m:dPr>)"
        R"(<m:e><m:r><m:t>a</m:t></m:r></m:e><m:e><m:r><m:t>b</m:t></m:r></m:e></m:d><m:func><m:fName><m:r><m:t>sin</m:t></m:r></m:fName>)"
        R"(<m:e><m:r><m:t>θ</m:t></m:r></m:e></m:func><m:m><m:mr><m:e><m:r><m:t>1</m:t></m:r></m:e><m:e><m:r><m:t>0</m:t></m:r></m:e></m:mr>)"
        R"(<m:mr><m:e><m:r><m:t>0</m:t></m:r></m:e><m:e><m:r><m:t>1</m:t></m:r></m:e></m:mr></m:m></m:oMath></w:p>)"
        R"(<w:p><w:r><w:ruby><w:rubyPr/><w:rt><w:r><w:t>とうきょう</w:t></w:r></w:rt><w:rubyBase><w:r><w:t>東京</w:t></w:r></w:rubyBase></w:ruby></w:r>)"
        R"(<w:r><w:footnoteReference w:customMarkFollows="1" w:id="5"/><w:t>*</w:t></w:r></w:p>)"
        R"(<w:altChunk r:id="rIdHtml"/><w:altChunk r:id="rIdMht"/><w:p><w:r><w:t>After the chunks.</w:t></w:r></w:p>)";
    const std::string relationships =
        R"(<Relationships><Relationship Id="rIdHtml" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/aFChunk" Target="page.html"/>)"
        R"(<Relationship Id="rIdMht" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/aFChunk" Target="/word/saved.mht"/></Relationships>)";
    const std::string html = "<html><head><title>t</title><style>p{}</style></head><body><h1>Report &amp; notes</h1>"
                             "<p>First&nbsp;line<br>second line</p><script>var x = '<p>no</p>';</script>"
                             "<table><tr><td>名称</td><td>数量</td></tr><tr><td>苹果</td><td>3</td></tr></table>"
                             "<ul><li>one</li><li>two</li></ul></body></html>";
    const std::string mht = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"----=_NextPart\"\r\n\r\n"
                            "------=_NextPart\r\nContent-Type: text/html; charset=\"utf-8\"\r\n"
                            "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                            "<html><body><p>Saved =E4=B8=AD=E6=96=87 page with a long li=\r\nne.</p></body></html>\r\n"
                            "------=_NextPart--\r\n";
    const std::string footnotes = R"(<w:footnotes><w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>)"
                                  R"(<w:footnote w:id="5"><w:p><w:r><w:t>A starred note.</w:t></w:r></w:p></w:footnote></w:footnotes>)";
    zip_parts(file("chunks.docx"), {{"word/_rels/document.xml.rels", relationships},
                                    {"word/page.html", html},
                                    {"word/document.xml", word_body(body)},
                                    {"word/saved.mht", mht},
                                    {"word/footnotes.xml", footnotes}});
    EXPECT_EQ(extract_docx_text(file("chunks.docx")).value(),
              "Kept added\nMoved clause.\nRoot √(x+1)=[a|b]sin θ[1, 0; 0, 1]\n東京(とうきょう)*\n"
              "Report & notes\nFirst line\nsecond line\n名称\t数量\n苹果\t3\n• one\n• two\n"
              "Saved 中文 page with a long line.\nAfter the chunks.\n\n─── 脚注 ───\n[*] A starred note.");

    // A body that is only an imported chunk is read, not refused as empty.
    zip_parts(file("web.docx"), {{"word/document.xml", word_body(R"(<w:altChunk r:id="rIdHtml"/><w:sectPr/>)")},
                                 {"word/_rels/document.xml.rels", relationships},
                                 {"word/page.html", "<p>Only the page.</p>"}});
    EXPECT_EQ(extract_docx_text(file("web.docx")).value(), "Only the page.");
}

// Slides number their paragraphs as they show them: pandoc's numbered list, and a count that
// starts where the slide says, goes on within one level, restarts in another text body and ends
// at a paragraph without one.
TEST_F(ProducedDocuments, SlidesShowTheirAutomaticNumbers)
{
    EXPECT_EQ(extract_pptx_text(produced("steps.pptx")).value(),
              "📊 PPTX（共 1 张幻灯片）\n\n─── 第 1 张 ───\nSteps\n1. Open the box\n2. Take out the manual\n3. Read it\n\n");
    const auto paragraph = [](std::string_view properties, std::string_view text) {
        return fmt::format("<a:p>{}<a:r><a:t>{}</a:t></a:r></a:p>", properties, text);
    };
    const std::string slide =
        "<p:sld><p:txBody>" + paragraph(R"(<a:pPr><a:buAutoNum type="alphaLcParenR" startAt="3"/></a:pPr>)", "c item") +
        paragraph(R"(<a:pPr lvl="1"><a:buChar char="–"/></a:pPr>)", "dash") +
        paragraph(R"(<a:pPr><a:buAutoNum type="alphaLcParenR" startAt="3"/></a:pPr>)", "d item") +
        paragraph("", "plain") + paragraph(R"(<a:pPr><a:buAutoNum type="romanUcPeriod"/></a:pPr>)", "one") +
        "</p:txBody></p:sld><p:txBody>" + paragraph(R"(<a:pPr><a:buAutoNum type="arabicParenBoth"/></a:pPr>)", "first") +
        paragraph(R"(<a:pPr><a:buNone/></a:pPr>)", "none") + "</p:txBody>";
    zip_parts(file("numbers.pptx"), {{"ppt/slides/slide1.xml", slide}});
    EXPECT_EQ(extract_pptx_text(file("numbers.pptx")).value(),
              "📊 PPTX（共 1 张幻灯片）\n\n─── 第 1 张 ───\nc) c item\n    – dash\nd) d item\nplain\nI. one\n(1) first\nnone\n\n");
}

// openpyxl leaves an empty cell out of its row, as LibreOffice, ExcelJS and SheetJS do: each value
// stays under its header, an empty field between tabs. A streaming writer stores rich text inline,
// a run per change of format, and a phonetic reading is no part of the text.
TEST_F(ProducedDocuments, WorkbookValuesStayInTheirColumnsAndRichTextIsWhole)
{
    python("import openpyxl, sys\n"
           "b = openpyxl.Workbook(); s = b.active; s.title = 'Orders'\n"
           "s.append(['Name', 'Phone', 'City', 'Total'])\n"
           "s.append(['Li', None, 'Beijing', 12])\n"
           "s.append([None, None, None, 7])\n"
           "s['F4'] = 'far'\n"
           "b.save(sys.argv[1])\n",
           file("gaps.xlsx"));
    EXPECT_EQ(extract_xlsx_text(file("gaps.xlsx")).value(),
              "─── 表格: Orders ───\nName\tPhone\tCity\tTotal\t\nLi\t\tBeijing\t12\t\n\t\t\t7\t\n\t\t\t\t\tfar\n\n");

    const std::string sheet =
        R"(<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><r><rPr><b/></rPr><t>Total </t></r><r><t>due</t></r></is></c>)"
        R"(<c r="B1" t="s"><v>0</v></c></row></sheetData></worksheet>)";
    const std::string shared = R"(<sst><si><t>東京</t><rPh sb="0" eb="2"><t>トウキョウ</t></rPh></si></sst>)";
    zip_parts(file("rich.xlsx"), {{"xl/worksheets/sheet1.xml", sheet}, {"xl/sharedStrings.xml", shared}});
    EXPECT_EQ(extract_xlsx_text(file("rich.xlsx")).value(), "─── 第 1 个工作表 ───\nTotal due\t東京\n\n");
}

// Office's "encrypt with password" stores the document in a compound file: every reader says so,
// whatever the name's extension. A compound file without an encrypted package stays a file that
// is no ZIP.
TEST_F(ProducedDocuments, APasswordProtectedFileIsToldAsSuch)
{
    for (const char* name : {"secret.xlsx", "secret.docx", "secret.pptx"}) {
        fs::copy_file(produced("protected.xlsx"), file(name));
        EXPECT_EQ(parse_binary_file(file(name).string()).error().text, "文件受密码保护，无法读取") << name;
    }
    std::string compound(512 * 3, '\0');
    const unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(std::begin(signature), std::end(signature), compound.begin());
    compound[30] = 9;  // 512-byte sectors, the directory in sector 0 holds nothing
    compound[48] = 0;
    std::ofstream(file("old.docx"), std::ios::binary) << compound;
    EXPECT_TRUE(extract_docx_text(file("old.docx")).error().text.starts_with("ZIP 解析失败: "));
}

}  // namespace
}  // namespace orvane::memory
