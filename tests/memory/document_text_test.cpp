#include "memory/documents/document_text.h"

#include "core/files/zip_archive.h"
#include "memory/attachment_files.h"
#include "core/process/child_process.h"
#include "memory/documents/office_text.h"
#include "memory/documents/workbook_text.h"
#include "platform/paths.h"
#include "support/small_pdf.h"
#include "support/source_dir.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <functional>
#include <future>
#include <sstream>
#include <tuple>

namespace {

namespace fs = std::filesystem;
using namespace orvane::memory;
using namespace std::chrono_literals;
using orvane::ZipEntry;
using orvane::testing::make_pdf;
using orvane::testing::TempHome;

fs::path fixture(std::string_view name)
{
    return orvane::testing::source_dir() / "tests/memory/fixtures" / name;
}

// Writes a ZIP of (name, content) entries at `path`.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& files)
{
    std::vector<ZipEntry> entries;
    for (const auto& [name, bytes] : files)
        entries.push_back({name, orvane::ZipEntryKind::File, 0644, bytes});
    ASSERT_TRUE(orvane::write_zip_file(path, entries));
}

std::string docx_body(std::string_view paragraphs)
{
    return fmt::format(R"(<?xml version="1.0"?><w:document xmlns:w="x"><w:body>{}</w:body></w:document>)", paragraphs);
}

// The non-empty lines of `text` with their white space removed, without our own header lines (slides,
// sheets, the PPTX title): the reference tools space runs and cells each in their own way.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream split(text);
    for (std::string line; std::getline(split, line);) {
        if (line.starts_with("───") || line.starts_with("📊"))
            continue;
        std::erase_if(line, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f'; });
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

std::string run_reference(std::vector<std::string> argv)
{
    orvane::SpawnOptions spawn;
    spawn.argv = std::move(argv);
    orvane::RunOptions options;
    options.timeout = std::chrono::seconds(60);
    auto run = orvane::run_captured(std::move(spawn), options);
    if (!run || !run->status.success())
        return "reference tool failed: " + (run ? run->stderr_text : run.error().text);
    return run->stdout_text;
}

TEST(CapExtractedText, CutsAtACharacterStartThenBackToTheMarker)
{
    EXPECT_EQ(cap_extracted_text(std::string(8000, 'a'), "\n\n", 0), std::string(8000, 'a'));

    // One ASCII byte then three-byte characters: byte 8000 falls inside the character at 7999.
    std::string chinese = "a";
    for (int i = 0; i < 3000; ++i)
        chinese += "记";
    const auto cut = cap_extracted_text(chinese, "\n\n", 0);
    EXPECT_EQ(cut.size(), 7999 + truncation_notice.size());
    EXPECT_TRUE(cut.ends_with(truncation_notice));

    const std::string paragraphs = std::string(5000, 'a') + "\n\n" + std::string(5000, 'b');
    EXPECT_EQ(cap_extracted_text(paragraphs, "\n\n", 0), std::string(5000, 'a') + std::string(truncation_notice));

    const std::string pages = std::string(7998, 'a') + "\n\n" + std::string(100, 'b');
    EXPECT_EQ(cap_extracted_text(pages, "\n\n", 0, KeepTrailingMarker::Yes),
              std::string(7998, 'a') + "\n\n" + std::string(truncation_notice));  // four line feeds
    EXPECT_EQ(cap_extracted_text(pages, "\n\n", 0), std::string(7998, 'a') + std::string(truncation_notice));
}

// A header line and then one unit of content longer than the cap: the only marker is the header's
// own, before the content, so the cut stays at the limit rather than leaving the header alone.
TEST(CapExtractedText, NeverCutsBackPastTheFirstContent)
{
    const std::string header = "─── 第 1 张 ───\n";
    const std::string one_slide = header + std::string(9000, 'x');
    EXPECT_EQ(cap_extracted_text(one_slide, "─── 第", header.size()),
              header + std::string(8000 - header.size(), 'x') + std::string(truncation_notice));
    const std::string rows = header + "\n" + std::string(9000, 'y');  // an empty first row
    EXPECT_EQ(cap_extracted_text(rows, "\n", header.size()), rows.substr(0, 8000) + std::string(truncation_notice));
    const std::string two_slides = header + "s1\n\n" + "─── 第 2 张 ───\n" + std::string(9000, 'x');
    EXPECT_EQ(cap_extracted_text(two_slides, "─── 第", header.size()), header + "s1\n\n" + std::string(truncation_notice));
}

TEST(OfficeScan, EntitiesRunsAndParagraphs)
{
    EXPECT_EQ(decode_xml_entities("R&amp;D &amp;lt; &lt;&gt;&quot;&apos;&#10;&#13; &#65; &nbsp;"),
              "R&D &lt; <>\"'\n\r A &nbsp;");
    // Numeric references, as openpyxl writes every character beyond ASCII; those of no XML
    // character, and unfinished ones, stay as written.
    EXPECT_EQ(decode_xml_entities("&#22478;&#x5E02;&#X1F600; &#0; &#xD800; &#1114112; &#12 &#x; &#;"),
              "城市\U0001F600 &#0; &#xD800; &#1114112; &#12 &#x; &#;");
    // A Word run's blanks count only where it says xml:space="preserve"; a tab and a break count.
    const std::u32string body =
        U"<w:p><w:r><w:t>Hello </w:t></w:r><w:r><w:t xml:space=\"preserve\">world</w:t></w:r></w:p>"
        U"<w:tbl><w:tr><w:tc><w:p><w:r><w:t>R&amp;D</w:t></w:r></w:p></w:tc><w:tc><w:p><w:t>\u3000</w:t></w:p></w:tc></w:tr></w:tbl>"
        U"<w:p><w:t/><w:tab/><w:br/></w:p><w:p><w:t>tail";
    EXPECT_EQ(collect_run_text(body, U"w"), "Helloworld\nR&D\n\n\t\n\ntail");
    EXPECT_EQ(orvane::trim_white_space("\u3000 x\t\u00a0"), "x");
}

class Documents : public testing::Test {
protected:
    TempHome home;
    fs::path file(std::string_view name) { return home.tmp() / name; }
};

TEST_F(Documents, WordReaderErrors)
{
    write_zip(file("none.docx"), {{"word/other.xml", "x"}});
    EXPECT_EQ(extract_docx_text(file("none.docx")).error().text, "DOCX 文件中未找到 word/document.xml（文件可能损坏）");
    write_zip(file("empty.docx"), {{"word/document.xml", docx_body("<w:p></w:p><w:p><w:t> </w:t></w:p>")}});
    EXPECT_EQ(extract_docx_text(file("empty.docx")).error().text, "DOCX 中未提取到文本内容");
    write_zip(file("latin1.docx"), {{"word/document.xml", docx_body("<w:p><w:t>caf\xe9</w:t></w:p>")}});
    EXPECT_EQ(extract_docx_text(file("latin1.docx")).error().text, "document.xml 读取失败: stream did not contain valid UTF-8");
    EXPECT_TRUE(extract_docx_text(file("missing.docx")).error().text.starts_with("文件打开失败: "));

    // A damaged file: the fixture cut in half.
    std::ifstream in(fixture("doc.docx"), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::ofstream(file("cut.docx"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    EXPECT_TRUE(extract_docx_text(file("cut.docx")).error().text.starts_with("ZIP 解析失败: "));
}

// A deck whose parts are numbered apart from the order its presentation shows them, as after
// slides were moved in an editor: the presentation's slide list decides, each slide is labelled
// with its place, and without a readable list the numbers in the part names do (slide2 before
// slide10).
TEST_F(Documents, SlidesComeInThePresentationsOrderWithTheirOwnNumbers)
{
    std::vector<std::pair<std::string, std::string>> parts;
    std::string listed, relationships;
    for (int place = 1; place <= 12; ++place) {
        const int part = 13 - place;  // the first slide shown is slide12.xml
        parts.emplace_back(fmt::format("ppt/slides/slide{}.xml", part),
                           place == 3 ? "<p:sld><a:p></a:p></p:sld>"
                                      : fmt::format("<p:sld><a:p><a:r><a:t>第{}页</a:t></a:r></a:p></p:sld>", place));
        listed += fmt::format(R"(<p:sldId id="{}" r:id="rId{}"/>)", 255 + place, part + 1);
        relationships += fmt::format(R"(<Relationship Id="rId{}" Type="x/slide" Target="{}slides/slide{}.xml"/>)",
                                     part + 1, part == 7 ? "/ppt/" : "", part);
    }
    parts.emplace_back("ppt/slides/slide13.xml", "<a:p><a:t>not in the list</a:t></a:p>");
    parts.emplace_back("ppt/presentation.xml",
                       R"(<?xml version="1.0"?><p:presentation xmlns:p="p" xmlns:r="r"><p:sldMasterIdLst>)"
                       R"(<p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst><p:sldIdLst>)" +
                           listed + "</p:sldIdLst></p:presentation>");
    parts.emplace_back("ppt/_rels/presentation.xml.rels",
                       R"(<Relationships><Relationship Id="rId1" Type="x/slideMaster" Target="slideMasters/slideMaster1.xml"/>)" +
                           relationships + "</Relationships>");
    write_zip(file("moved.pptx"), parts);
    std::string expected = "📊 PPTX（共 12 张幻灯片）\n\n";
    for (int place = 1; place <= 12; ++place)
        if (place != 3)
            expected += fmt::format("─── 第 {} 张 ───\n第{}页\n\n", place, place);
    EXPECT_EQ(extract_pptx_text(file("moved.pptx")).value(), expected);

    // The list names a part that is not there: the names' numbers decide.
    parts.erase(parts.begin());
    write_zip(file("broken_list.pptx"), parts);
    const auto by_number = extract_pptx_text(file("broken_list.pptx")).value();
    EXPECT_TRUE(by_number.starts_with("📊 PPTX（共 12 张幻灯片）\n\n─── 第 1 张 ───\n第12页\n\n─── 第 2 张 ───\n第11页\n\n"))
        << by_number;
    EXPECT_TRUE(by_number.ends_with("─── 第 9 张 ───\n第4页\n\n─── 第 11 张 ───\n第2页\n\n─── 第 12 张 ───\nnot in the list\n\n"))
        << by_number;

    write_zip(file("pictures.pptx"), {{"ppt/slides/slide1.xml", "<p:pic/>"}});
    EXPECT_EQ(extract_pptx_text(file("pictures.pptx")).error().text, "PPTX 中未提取到文本内容（可能是纯图片幻灯片）");
    write_zip(file("noslides.pptx"), {{"ppt/presentation.xml", "x"}});
    EXPECT_EQ(extract_pptx_text(file("noslides.pptx")).error().text, "PPTX 文件中未找到幻灯片（文件可能损坏）");

    // One slide past the cap keeps its header and as much of its text as fits.
    write_zip(file("long.pptx"), {{"ppt/slides/slide1.xml", "<a:p><a:t>" + std::string(9000, 'x') + "</a:t></a:p>"}});
    const std::string header = "─── 第 1 张 ───\n";
    EXPECT_EQ(extract_pptx_text(file("long.pptx")).value(), "📊 PPTX（共 1 张幻灯片）\n\n" + header +
                                                                std::string(8000 - header.size(), 'x') +
                                                                std::string(truncation_notice));
}

TEST(WorkbookScan, SheetNamesSharedStringsAndRows)
{
    // By attribute name, whatever their order (LibreOffice and openpyxl write the name first).
    const auto sheets = read_sheet_names("<sheets><sheet sheetId=\"1\" r:id=\"rId1\" name=\"R&amp;D\"/>"
                                         "<sheet name=\"Second\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/>"
                                         "<x:sheet sheetId=\"+3\"/></sheets>");
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(std::tie(sheets[0].sheet_id, sheets[0].name, sheets[0].relationship),
              std::tuple(std::optional<std::uint64_t>(1), "R&D", "rId1"));
    EXPECT_EQ(std::tie(sheets[1].sheet_id, sheets[1].name, sheets[1].relationship),
              std::tuple(std::optional<std::uint64_t>(2), "Second", "rId2"));
    EXPECT_EQ(std::tie(sheets[2].sheet_id, sheets[2].name, sheets[2].relationship),
              std::tuple(std::optional<std::uint64_t>(3), "", ""));
    const auto shared = read_shared_strings(U"<sst><si><r><t>A</t></r><r><t xml:space=\"preserve\">B</t></r></si>"
                                            U"<si><t> lead</t></si><si></si><si><t>R&amp;D</t></si></sst>");
    EXPECT_EQ(shared, (std::vector<std::string>{"AB", " lead", "", "R&D"}));

    const std::u32string sheet =
        U"<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"2\" t=\"s\"><v>1</v></c>"
        U"<c r=\"C1\" t=\"s\"><v>9</v></c><c r=\"D1\" t=\"s\"><v>x</v></c><c t=\"s\" r=\"E1\"><v>0</v></c></row>"
        U"<row r=\"2\"/><row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>first</t><t>last</t></is></c><c r=\"B3\"/>"
        U"<c r=\"C3\"><v>3.5</v></c><c r=\"D3\" t=\"s\"><v>3</v></c></row></sheetData>";
    // C1 is beyond the list, D1 no number: empty fields, so E1 (whose t="s" stands first in its
    // tag and still counts) stays in its column, as C3 does after the empty B3. An inline string
    // is all its runs.
    EXPECT_EQ(collect_sheet_rows(sheet, &shared), "AB\tlead\t\t\tAB\t\n\nfirstlast\t\t3.5\tR&D\t\n");
    EXPECT_EQ(collect_sheet_rows(sheet, nullptr), "\n\nfirstlast\t\t3.5\t\n");
}

TEST_F(Documents, WorkbookReadsSheetsUpToTheFirstMissingNumber)
{
    const auto sheet = [](std::string_view value) {
        return fmt::format("<sheetData><row><c><v>{}</v></c></row></sheetData>", value);
    };
    write_zip(file("book.xlsx"), {{"xl/workbook.xml", "<sheet sheetId=\"2\" r:id=\"r\" name=\"Two\"/>"},
                                  {"xl/worksheets/sheet1.xml", sheet("one")},
                                  {"xl/worksheets/sheet2.xml", sheet("two")},
                                  {"xl/worksheets/sheet4.xml", sheet("four")}});
    EXPECT_EQ(extract_xlsx_text(file("book.xlsx")).value(), "─── 第 1 个工作表 ───\none\n\n─── 表格: Two ───\ntwo\n\n");
    write_zip(file("empty.xlsx"), {{"xl/worksheets/sheet1.xml", "<sheetData/>"}});
    EXPECT_EQ(extract_xlsx_text(file("empty.xlsx")).value(), "─── 第 1 个工作表 ───\n\n\n");
    write_zip(file("none.xlsx"), {{"xl/worksheets/sheet2.xml", sheet("x")}});
    EXPECT_EQ(extract_xlsx_text(file("none.xlsx")).error().text, "XLSX 中未提取到文本内容");

    // A first row past the cap is cut at the limit: the header never stands alone.
    write_zip(file("long.xlsx"), {{"xl/worksheets/sheet1.xml", sheet(std::string(9000, 'x'))}});
    const std::string header = "─── 第 1 个工作表 ───\n";
    EXPECT_EQ(extract_xlsx_text(file("long.xlsx")).value(),
              header + std::string(8000 - header.size(), 'x') + std::string(truncation_notice));
}

// A workbook as a spreadsheet library writes it, 50,000 rows: the text holds the header line and
// the rows from the first on, each whole, then the notice.
TEST_F(Documents, ALargeWorkbookKeepsItsFirstRowsWhole)
{
    const auto book = file("large.xlsx");
    ASSERT_EQ(run_reference({"/usr/bin/python3", "-c",
                             "import sys, openpyxl\n"
                             "book = openpyxl.Workbook()\n"
                             "sheet = book.active\n"
                             "sheet.append(['编号', '名称', '金额'])\n"
                             "for n in range(1, 50001): sheet.append([n, f'项目{n}', n * 3])\n"
                             "book.save(sys.argv[1])\n",
                             book.string()}),
              "");
    const auto text = parse_binary_file(book.string()).value();
    ASSERT_LE(text.size(), extracted_text_limit + truncation_notice.size());
    ASSERT_TRUE(text.ends_with(truncation_notice)) << text;
    std::istringstream lines(text.substr(0, text.size() - truncation_notice.size()));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "─── 表格: Sheet ───");
    std::getline(lines, line);
    EXPECT_EQ(line, "编号\t名称\t金额\t");
    int rows = 0;
    for (; std::getline(lines, line); ++rows) {
        const int n = rows + 1;
        ASSERT_EQ(line, fmt::format("{}\t项目{}\t{}\t", n, n, n * 3)) << "row " << n;
    }
    EXPECT_GT(rows, 200);
}

// The parts of a workbook as a spreadsheet program lays them out: the sheet list, its
// relationships and the sheet parts, `sheets` as (part, XML) in archive order.
std::vector<std::pair<std::string, std::string>> workbook_parts(std::string sheet_list, std::string relationships,
                                                                std::vector<std::pair<std::string, std::string>> sheets)
{
    std::vector<std::pair<std::string, std::string>> parts = {
        {"xl/workbook.xml", R"(<?xml version="1.0"?><workbook xmlns="m" xmlns:r="r"><sheets>)" + sheet_list + "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", "<Relationships>" + relationships + "</Relationships>"}};
    parts.insert(parts.end(), sheets.begin(), sheets.end());
    return parts;
}

std::string one_cell_sheet(std::string_view value)
{
    return fmt::format(R"(<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>{}</t></is></c></row></sheetData></worksheet>)", value);
}

std::string relationship(std::string_view id, std::string_view kind, std::string_view target)
{
    return fmt::format(R"(<Relationship Id="{}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/{}" Target="{}"/>)",
                       id, kind, target);
}

// A workbook whose sheets were moved, as after dragging tabs: the sheet list decides the order, each
// sheet keeps its name whatever the order of its attributes, a chart sheet holds no cells but keeps
// its place, and without readable relationships the part numbers decide.
TEST_F(Documents, SheetsComeInTheWorkbooksOrderWithTheirNames)
{
    const auto parts = workbook_parts(
        R"(<sheet name="汇总" sheetId="3" r:id="rId3"/><sheet sheetId="1" name="R&amp;D" r:id="rId1"/>)"
        R"(<sheet name="图表" sheetId="4" r:id="rId4"/><sheet name="" sheetId="2" r:id="rId2"/>)",
        relationship("rId1", "worksheet", "worksheets/sheet1.xml") + relationship("rId2", "worksheet", "/xl/worksheets/sheet2.xml") +
            relationship("rId3", "worksheet", "./worksheets/../worksheets/sheet3.xml") +
            relationship("rId4", "chartsheet", "chartsheets/sheet1.xml") + relationship("rId5", "sharedStrings", "strings.xml"),
        {{"xl/worksheets/sheet1.xml", one_cell_sheet("一月")},
         {"xl/worksheets/sheet2.xml", R"(<sheetData><row><c r="A1" t="s"><v>0</v></c></row></sheetData>)"},
         {"xl/worksheets/sheet3.xml", one_cell_sheet("合计")},
         {"xl/strings.xml", "<sst><si><t>共享</t></si></sst>"},
         {"xl/chartsheets/sheet1.xml", "<chartsheet/>"}});
    write_zip(file("moved.xlsx"), parts);
    EXPECT_EQ(extract_xlsx_text(file("moved.xlsx")).value(),
              "─── 表格: 汇总 ───\n合计\n\n─── 表格: R&D ───\n一月\n\n─── 第 4 个工作表 ───\n共享\n\n");

    // The relationships are missing: the part numbers decide, and the sheetIds name the sheets.
    auto numbered = parts;
    numbered.erase(numbered.begin() + 1);
    write_zip(file("numbered.xlsx"), numbered);
    EXPECT_EQ(extract_xlsx_text(file("numbered.xlsx")).value(),
              "─── 表格: R&D ───\n一月\n\n─── 第 2 个工作表 ───\n\n\n─── 表格: 汇总 ───\n合计\n\n");
}

// A sheet of more rows than any bound on a whole part, its shared strings as many: the reader
// streams both, as far as the capped text needs, and gives the first rows whole.
TEST_F(Documents, AWorkbookOfAnySizeGivesItsFirstRows)
{
    constexpr int rows = 500'000;
    std::string sheet = "<worksheet><sheetData>";
    std::string strings = "<sst>";
    for (int n = 1; n <= rows; ++n) {
        fmt::format_to(std::back_inserter(sheet), R"(<row r="{0}"><c r="A{0}"><v>{0}</v></c><c r="B{0}" t="s"><v>{1}</v></c></row>)",
                       n, n - 1);
        fmt::format_to(std::back_inserter(strings), "<si><t>项目{}，说明见附表中的同一行与备注</t></si>", n);
    }
    sheet += "</sheetData></worksheet>";
    strings += "</sst>";
    ASSERT_GT(sheet.size(), max_document_part_bytes);
    ASSERT_GT(strings.size(), max_document_part_bytes);
    write_zip(file("rows.xlsx"), {{"xl/sharedStrings.xml", strings}, {"xl/worksheets/sheet1.xml", sheet}});
    const auto text = extract_xlsx_text(file("rows.xlsx"));
    ASSERT_TRUE(text) << text.error().text;
    ASSERT_TRUE(text->ends_with(truncation_notice));
    std::istringstream lines(text->substr(0, text->size() - truncation_notice.size()));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "─── 第 1 个工作表 ───");
    int n = 0;
    while (std::getline(lines, line)) {
        ++n;
        ASSERT_EQ(line, fmt::format("{}\t项目{}，说明见附表中的同一行与备注\t", n, n));
    }
    EXPECT_GT(n, 100);
}

// A cell that holds line breaks (Alt+Enter) writes them into its row's line: the cut falls at the
// end of a row, never after the first lines of one.
TEST_F(Documents, TheCutFallsAtARowsEndNotInsideAMultiLineCell)
{
    std::string sheet = "<sheetData>";
    for (int n = 1; n <= 100; ++n)
        sheet += fmt::format(R"(<row r="{0}"><c r="A{0}"><v>{0}</v></c><c r="C{0}" t="inlineStr"><is><t>首行&#10;{1}&#10;末行</t></is></c></row>)",
                             n, std::string(150, 'y'));
    sheet += "</sheetData>";
    write_zip(file("breaks.xlsx"), {{"xl/worksheets/sheet1.xml", sheet}});
    const auto text = extract_xlsx_text(file("breaks.xlsx")).value();
    const std::string header = "─── 第 1 个工作表 ───\n";
    const std::string row = "\t\t首行\n" + std::string(150, 'y') + "\n末行\t";  // column C, after an empty B
    // The last line feed within the cap lies inside a cell, so a cut there would split a row.
    std::string whole = header;
    for (int n = 1; n <= 100; ++n)
        whole += fmt::format("{}{}\n", n, row);
    ASSERT_FALSE(whole.substr(0, extracted_text_limit).ends_with("末行\t\n")) << "the fixture no longer tests the cut";
    ASSERT_TRUE(text.ends_with("末行\t" + std::string(truncation_notice))) << text.substr(text.size() - 200);
    std::string kept = header;
    int n = 1;
    for (; kept.size() + fmt::format("{}{}", n, row).size() <= extracted_text_limit; ++n)
        kept += fmt::format("{}{}\n", n, row);
    kept.pop_back();
    EXPECT_EQ(text, kept + std::string(truncation_notice));
}

// The child of the test below: reads the workbook ORVANE_TEST_WORKBOOK names and prints the peak
// memory the reading took beyond the process's own and the text it gave.
TEST(WorkbookMemory, ChildReadsOneWorkbook)
{
    const char* path = std::getenv("ORVANE_TEST_WORKBOOK");
    if (!path)
        GTEST_SKIP() << "run by WorkbookMemory.ARowOrStringOfAnySizeIsHeldBounded";
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    const auto text = extract_xlsx_text(path);
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_TRUE(text) << text.error().text;
    std::cout << fmt::format("grown_kib={}\nfirst_line={}\n", after.ru_maxrss - before.ru_maxrss,
                             text->substr(0, text->find('\n', text->find('\n') + 1)));
}

// A workbook of a few hundred kilobytes whose one cell, one shared string or shared-string list is
// hundreds of megabytes unpacked: the reading holds a bounded part of it (a row or string as far as
// 4 Mi characters, the list a few bytes per item) and still gives the first text. Each is read in
// a process of its own, so the peak measured is its alone.
TEST(WorkbookMemory, ARowOrStringOfAnySizeIsHeldBounded)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own bookkeeping counts in the peak";
#endif
    TempHome home;
    const auto dir = home.tmp();
    ASSERT_EQ(run_reference({"/usr/bin/python3", "-c",
                             "import sys, zipfile\n"
                             "def book(name, sheet, strings=None):\n"
                             "    with zipfile.ZipFile(sys.argv[1] + '/' + name, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                             "        for part, pieces in (('xl/worksheets/sheet1.xml', sheet), ('xl/sharedStrings.xml', strings)):\n"
                             "            if pieces is None: continue\n"
                             "            with z.open(part, 'w') as f:\n"
                             "                for piece, count in pieces:\n"
                             "                    for _ in range(count): f.write(piece)\n"
                             "mib = b'a' * (1 << 20)\n"
                             "book('cell.xlsx', [(b'<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>', 1), (mib, 128),\n"
                             "                   (b'</t></is></c></row></sheetData>', 1)])\n"
                             "book('string.xlsx', [(b'<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>', 1)],\n"
                             "     [(b'<sst><si><t>', 1), (mib, 128), (b'</t></si></sst>', 1)])\n"
                             "items = 12_000_000\n"
                             "book('strings.xlsx', [(b'<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>%d</v></c></row></sheetData>' % (items - 1), 1)],\n"
                             "     [(b'<sst>', 1), (b'<si><t>b</t></si>' * 1000, items // 1000), (b'</sst>', 1)])\n",
                             dir.string()}),
              "");
    for (const auto& [name, first_line] : {std::pair{"cell.xlsx", std::string(8000 - 32, 'a')},
                                           std::pair{"string.xlsx", std::string(8000 - 32, 'a')},
                                           std::pair{"strings.xlsx", std::string("b")}}) {
        SCOPED_TRACE(name);
        orvane::SpawnOptions spawn;
        spawn.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=WorkbookMemory.ChildReadsOneWorkbook"};
        spawn.set_environment = {{"ORVANE_TEST_WORKBOOK", (dir / name).string()}};
        orvane::RunOptions options;
        options.timeout = std::chrono::seconds(120);
        const auto run = orvane::run_captured(std::move(spawn), options);
        ASSERT_TRUE(run && run->status.success()) << (run ? run->stdout_text + run->stderr_text : run.error().text);
        const auto& out = run->stdout_text;
        const auto grown = out.find("grown_kib=");
        ASSERT_NE(grown, std::string::npos) << out;
        EXPECT_LT(std::stol(out.substr(grown + 10)), 256 << 10) << "KiB";
        EXPECT_NE(out.find("first_line=─── 第 1 个工作表 ───\n" + first_line.substr(0, 100)), std::string::npos) << out.substr(0, 400);
    }
}

// A damaged sheet part is named as such, not as an archive past a bound.
TEST_F(Documents, ADamagedSheetIsNamedAsSuch)
{
    ASSERT_EQ(run_reference({"/usr/bin/python3", "-c",
                             "import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                             "    z.writestr('xl/worksheets/sheet1.xml', '<sheetData><row><c><v>1234567</v></c></row></sheetData>')\n"
                             "data = bytearray(open(sys.argv[1], 'rb').read())\n"
                             "data[data.find(b'1234567')] ^= 1\n"
                             "open(sys.argv[1], 'wb').write(data)\n",
                             file("crc.xlsx").string()}),
              "");
    EXPECT_EQ(extract_xlsx_text(file("crc.xlsx")).error().text, "读取工作表失败: 校验和错误，文件已损坏");
    write_zip(file("latin1.xlsx"), {{"xl/worksheets/sheet1.xml", "<sheetData><row><c><v>caf\xe9</v></c></row></sheetData>"}});
    EXPECT_EQ(extract_xlsx_text(file("latin1.xlsx")).error().text, "工作表 XML 读取失败: stream did not contain valid UTF-8");
}

TEST_F(Documents, PdfPagesFailuresAndCap)
{
    std::ofstream(file("three.pdf"), std::ios::binary) << make_pdf({"First page", "", "Third page"});
    EXPECT_EQ(extract_pdf_text(file("three.pdf")).value(), "First page\n\nThird page\n\n");

    std::ofstream(file("scan.pdf"), std::ios::binary) << make_pdf({"", ""});
    EXPECT_EQ(extract_pdf_text(file("scan.pdf")).error().text, "PDF 中未提取到可读文本（可能是扫描图片 PDF）");

    EXPECT_TRUE(extract_pdf_text(file("missing.pdf")).error().text.starts_with("PDF 加载失败: "));
    // Not a PDF, and a PDF damaged past repair: the user reads why, the log poppler's own words.
    std::ofstream(file("text.pdf")) << "not a pdf at all";
    const auto whole = make_pdf({"First page"});
    std::ofstream(file("cut.pdf"), std::ios::binary) << whole.substr(0, 40);
    for (const char* name : {"text.pdf", "cut.pdf"}) {
        SCOPED_TRACE(name);
        const auto refused = extract_pdf_text(file(name)).error();
        EXPECT_EQ(refused.text, "PDF 加载失败: 文件已损坏或不是 PDF");
        EXPECT_NE(refused.detail.find(file(name).string() + ": "), std::string::npos) << refused.detail;
        EXPECT_EQ(refused.detail.find("load failed"), std::string::npos) << refused.detail;
    }

    // Pages of 998 bytes and their gap: the first 8000 bytes end in a gap, which stays.
    std::ofstream(file("long.pdf"), std::ios::binary) << make_pdf(std::vector<std::string>(10, std::string(998, 'x')));
    const auto pages = extract_pdf_text(file("long.pdf")).value();
    EXPECT_EQ(pages.size(), 8000 + truncation_notice.size());
    EXPECT_TRUE(pages.ends_with("x\n\n\n\n[... 文件过长已截断 ...]"));
}

// Words that producers split over runs wherever the formatting changes keep the blanks their runs
// hold; tabs and breaks are blanks and line ends; a text box (written twice, in mc:Choice and in the
// VML mc:Fallback) comes once, on a line of its own; the footnote's mark stays where it stands and
// its text follows the body. The files are LibreOffice's (runs.fodt and
// runs.fodp through make-fixtures.sh).
TEST(RunsAsProducersWriteThem, LibreOfficeKeepsWordsApart)
{
    EXPECT_EQ(extract_docx_text(fixture("runs.docx")).value(),
              "This sentence has a bold word and a footnote[1] here.\nName\tValue\nSecond line\n"
              "Anchor paragraph after the box.\nText box words\n中文段落，最后一行。\n\n─── 脚注 ───\n[1] The footnote text.");
    EXPECT_EQ(extract_pptx_text(fixture("runs.pptx")).value(),
              "📊 PPTX（共 2 张幻灯片）\n\n─── 第 1 张 ───\nThis sentence has a bold word.\nName\tValue\nSecond line\n\n"
              "─── 第 2 张 ───\n第二张 slide text\n\n");
}

// python-docx writes a run per call, its blanks kept with xml:space="preserve"; a paragraph's tab
// stops are no tabs of its text.
TEST_F(Documents, PythonDocxRunsKeepTheirBlanks)
{
    const auto made = file("runs.docx");
    ASSERT_EQ(run_reference({"/usr/bin/python3", "-c",
                             "import sys, docx\n"
                             "from docx.shared import Inches\n"
                             "d = docx.Document()\n"
                             "p = d.add_paragraph()\n"
                             "for word in ['The ', 'quick ', 'brown ', 'fox']: p.add_run(word)\n"
                             "p = d.add_paragraph()\n"
                             "p.paragraph_format.tab_stops.add_tab_stop(Inches(2))\n"
                             "r = p.add_run('Name')\n"
                             "r.add_tab()\n"
                             "r.add_text('Value')\n"
                             "r.add_break()\n"
                             "r.add_text('next line')\n"
                             "t = d.add_table(rows=1, cols=2)\n"
                             "t.cell(0, 0).text = 'left cell'\n"
                             "t.cell(0, 1).text = 'right  cell'\n"
                             "d.add_paragraph('  indented')\n"
                             "d.add_paragraph('last')\n"
                             "d.save(sys.argv[1])\n",
                             made.string()}),
              "");
    EXPECT_EQ(extract_docx_text(made).value(), "The quick brown fox\nName\tValue\nnext line\nleft cell\nright  cell\n  indented\nlast");
}

// A long formatted manual whose document.xml unpacks past any bound on a whole part, and a slide
// as long: the part streams and its reading stops once the text is full.
TEST_F(Documents, LongWordAndSlidePartsStream)
{
    ASSERT_EQ(run_reference({"/usr/bin/python3", "-c",
                             "import sys, zipfile\n"
                             "style = b'<w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:eastAsia=\"SimSun\"/>' + b'<w:b/><w:i/><w:color w:val=\"1F3864\"/><w:sz w:val=\"24\"/>' * 40 + b'</w:rPr>'\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                             "    with z.open('word/document.xml', 'w') as f:\n"
                             "        f.write(b'<w:document xmlns:w=\"w\"><w:body>')\n"
                             "        for n in range(1, 9001):\n"
                             "            f.write(b'<w:p><w:r>' + style + b'<w:t xml:space=\"preserve\">Section %d </w:t></w:r><w:r>' % n + style + b'<w:t>of the manual.</w:t></w:r></w:p>')\n"
                             "        f.write(b'</w:body></w:document>')\n"
                             "assert zipfile.ZipFile(sys.argv[1]).getinfo('word/document.xml').file_size > 36 << 20\n"
                             "style = b'<a:rPr lang=\"zh-CN\" sz=\"1800\">' + b'<a:solidFill><a:srgbClr val=\"1F3864\"/></a:solidFill>' * 40 + b'</a:rPr>'\n"
                             "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                             "    with z.open('ppt/slides/slide1.xml', 'w') as f:\n"
                             "        f.write(b'<p:sld><p:txBody>')\n"
                             "        for n in range(1, 9001):\n"
                             "            f.write(b'<a:p><a:r>' + style + b'<a:t>Point %d </a:t></a:r><a:r>' % n + style + b'<a:t>of the talk.</a:t></a:r></a:p>')\n"
                             "        f.write(b'</p:txBody></p:sld>')\n"
                             "assert zipfile.ZipFile(sys.argv[2]).getinfo('ppt/slides/slide1.xml').file_size > 36 << 20\n",
                             file("manual.docx").string(), file("talk.pptx").string()}),
              "");
    const auto manual = extract_docx_text(file("manual.docx"));
    ASSERT_TRUE(manual) << manual.error().text;
    EXPECT_TRUE(manual->starts_with("Section 1 of the manual.\nSection 2 of the manual.\n")) << manual->substr(0, 200);
    // Every paragraph before the cut whole, across the many chunks the part streamed in.
    std::istringstream paragraphs(manual->substr(0, manual->rfind('\n', extracted_text_limit - 1)));
    int n = 0;
    for (std::string line; std::getline(paragraphs, line);)
        ASSERT_EQ(line, fmt::format("Section {} of the manual.", ++n));
    EXPECT_GT(n, 290);
    EXPECT_TRUE(manual->ends_with(truncation_notice));
    EXPECT_EQ(manual->size(), extracted_text_limit + truncation_notice.size());

    const auto talk = extract_pptx_text(file("talk.pptx"));
    ASSERT_TRUE(talk) << talk.error().text;
    EXPECT_TRUE(talk->starts_with("📊 PPTX（共 1 张幻灯片）\n\n─── 第 1 张 ───\nPoint 1 of the talk.\nPoint 2 of the talk.\n"))
        << talk->substr(0, 200);
    EXPECT_TRUE(talk->ends_with(truncation_notice));
}

// A report, a deck and a paper of a few lines each, larger than 64 MiB through their pictures (or
// an object no page reads): the text parts and pages are what is read, whatever the file's size.
// What would have to be read whole to be understood is refused instead.
TEST_F(Documents, TheFilesSizeBoundsNothing)
{
    ASSERT_EQ(run_reference({"/usr/bin/python3", "-c",
                             "import os, sys, zipfile\n"
                             "photos = os.urandom(66 << 20)\n"
                             "for name, media, part, xml in (('report.docx', 'word/media/photo.jpg', 'word/document.xml', b'<w:p><w:r><w:t>Short report.</w:t></w:r></w:p>'),\n"
                             "                               ('deck.pptx', 'ppt/media/photo.jpg', 'ppt/slides/slide1.xml', b'<a:p><a:r><a:t>Short deck.</a:t></a:r></a:p>')):\n"
                             "    with zipfile.ZipFile(sys.argv[1] + '/' + name, 'w') as z:\n"
                             "        z.writestr(media, photos, zipfile.ZIP_STORED)\n"
                             "        z.writestr(part, xml, zipfile.ZIP_DEFLATED)\n",
                             home.tmp().string()}),
              "");
    std::ofstream(file("paper.pdf"), std::ios::binary) << make_pdf({"Short paper."}, 65u << 20);
    for (const char* name : {"report.docx", "deck.pptx", "paper.pdf"})
        ASSERT_GT(fs::file_size(file(name)), 64u << 20) << name;

    EXPECT_EQ(extract_docx_text(file("report.docx")).value_or("refused"), "Short report.");
    EXPECT_EQ(extract_pptx_text(file("deck.pptx")).value_or("refused"), "📊 PPTX（共 1 张幻灯片）\n\n─── 第 1 张 ───\nShort deck.\n\n");
    EXPECT_EQ(extract_pdf_text(file("paper.pdf")).value_or("refused"), "Short paper.\n\n");

    // 2 GiB of nothing (a sparse file) is refused at once as what it is: no reader scans it whole.
    for (const auto& [name, refusal] : {std::pair{"zeros.pdf", "PDF 加载失败: 文件已损坏或不是 PDF"},
                                        std::pair{"zeros.docx", "ZIP 解析失败: 不是 ZIP 文件"}}) {
        { std::ofstream create(file(name)); }
        fs::resize_file(file(name), 2ull << 30);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(parse_binary_file(file(name).string()).error().text, refusal);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << name;
    }
}

TEST_F(Documents, TheCommandChoosesTheReaderByExtension)
{
    fs::copy_file(fixture("doc.docx"), file("Report.DOCX"));
    fs::copy_file(fixture("book.xlsx"), file("data.XLSM"));
    fs::copy_file(fixture("deck.pptx"), file("deck.pptm"));
    fs::copy_file(fixture("pages.pdf"), file("scan.PDF"));
    fs::copy_file(fixture("pages.pdf"), file("pdf.docx"));
    EXPECT_TRUE(parse_binary_file(file("Report.DOCX").string()).value().starts_with("项目记忆\n"));
    EXPECT_TRUE(parse_binary_file(file("data.XLSM").string()).value().starts_with("─── 表格: 预算 ───\n项目\t金额\t\n"));
    EXPECT_TRUE(parse_binary_file(file("deck.pptm").string()).value().starts_with("📊 PPTX（共 3 张幻灯片）"));
    EXPECT_TRUE(parse_binary_file(file("scan.PDF").string()).value().starts_with("First page"));
    EXPECT_TRUE(parse_binary_file(file("pdf.docx").string()).error().text.starts_with("ZIP 解析失败: "));

    const auto unsupported = [](std::string_view extension) {
        return fmt::format("不支持的文件格式: .{}\n目前支持: PDF (.pdf), Word (.docx), PPT (.pptx / .pptm), Excel (.xlsx / .xlsm)",
                           extension);
    };
    EXPECT_EQ(parse_binary_file("/x/notes.txt").error().text, unsupported("txt"));
    EXPECT_EQ(parse_binary_file("/x/old.Doc").error().text, unsupported("doc"));
    EXPECT_EQ(parse_binary_file("/x/.docx").error().text, unsupported(""));
    EXPECT_EQ(parse_binary_file("/x.d/README").error().text, unsupported(""));
    EXPECT_EQ(parse_binary_file("C:\\x\\NOTES.TXT").error().text, unsupported("txt"));
}

// A named pipe where a document or a text file should be: nothing ever arrives through it, so a
// reader that opened and read it would wait for good. Each is refused at once, unread.
TEST_F(Documents, APipeIsRefusedAtOnceByEveryReader)
{
    using Reader = std::function<orvane::Result<std::string>(const fs::path&)>;
    const std::vector<std::tuple<std::string, Reader, std::string>> cases = {
        {"doc.pdf", [](const fs::path& p) { return parse_binary_file(p.string()); }, "PDF 加载失败: 不是普通文件"},
        {"doc.docx", [](const fs::path& p) { return parse_binary_file(p.string()); }, "文件打开失败: 不是普通文件"},
        {"deck.pptx", [](const fs::path& p) { return parse_binary_file(p.string()); }, "文件打开失败: 不是普通文件"},
        {"notes.txt", [](const fs::path& p) { return read_attachment_text(p); }, "读取文本文件失败: 不是普通文件"},
        {"photo.png", [](const fs::path& p) { return read_attachment_base64(p); }, "读取文件失败: 不是普通文件"},
    };
    for (const auto& [name, reader, refusal] : cases) {
        SCOPED_TRACE(name);
        const auto pipe = file(name);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        auto answer = std::async(std::launch::async, reader, pipe);
        if (answer.wait_for(10s) != std::future_status::ready) {
            // A writer that opens and closes at once ends the reader's wait, so the test ends too.
            ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
            FAIL() << "the reader waits on the pipe";
        }
        const auto read = answer.get();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text, refusal);
    }
}

// A dropped file arrives as bytes: the same text as from its path, chosen by the name's extension,
// and no temporary file left behind.
TEST(ParseBinaryBytes, ReadsTheBytesAsTheFileWouldBe)
{
    TempHome home;
    const auto bytes = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const char* name : {"doc.docx", "pages.pdf", "book.xlsx", "deck.pptx"})
        EXPECT_EQ(parse_binary_bytes(std::string("C:\\Users\\x\\") + name, bytes(fixture(name))).value(),
                  parse_binary_file(fixture(name).string()).value())
            << name;
    EXPECT_EQ(parse_binary_bytes("Report.DOCX", bytes(fixture("doc.docx"))).value(),
              parse_binary_file(fixture("doc.docx").string()).value());

    EXPECT_TRUE(parse_binary_bytes("pdf.docx", bytes(fixture("pages.pdf"))).error().text.starts_with("ZIP 解析失败: "));
    EXPECT_TRUE(parse_binary_bytes("notes", "x").error().text.starts_with("不支持的文件格式: .\n"));
    EXPECT_TRUE(parse_binary_bytes("a.d/o/c.txt", "x").error().text.starts_with("不支持的文件格式: .txt\n"));
    EXPECT_EQ(parse_binary_bytes("big.pdf", std::string(max_document_bytes + 1, 'x')).error().text,
              "文件过大（20.0 MB），最多可解析 20 MB");

    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(orvane::platform::private_temp_dir().value()))
        left += entry.path().filename().string().starts_with("orvane_document_");
    EXPECT_EQ(left, 0u);
}

// The same files read by the reference tools: their lines agree, in order.
TEST(ReferenceTools, AgreeOnTheLinesOfEachFixture)
{
    const auto script = fixture("../reference_text.py").lexically_normal().string();
    // The document's bullets are its readers' (LibreOffice's export, made beside it); these two
    // references read the runs alone.
    const auto word = lines(extract_docx_text(fixture("doc.docx")).value());
    EXPECT_EQ(word, lines(read_file(fixture("doc.docx.txt"))));
    auto unlabelled = word;
    for (auto& line : unlabelled)
        if (line.starts_with("•"))
            line.erase(0, std::string_view("•").size());
    EXPECT_EQ(unlabelled, lines(run_reference({"docx2txt", fixture("doc.docx").string(), "-"})));
    EXPECT_EQ(unlabelled, lines(run_reference({"/usr/bin/python3", script, fixture("doc.docx").string()})));
    EXPECT_EQ(lines(extract_pptx_text(fixture("deck.pptx")).value()),
              lines(run_reference({"/usr/bin/python3", script, fixture("deck.pptx").string()})));
    EXPECT_EQ(lines(extract_xlsx_text(fixture("book.xlsx")).value()),
              lines(run_reference({"/usr/bin/python3", script, fixture("book.xlsx").string()})));
    const auto pdf = extract_pdf_text(fixture("pages.pdf")).value();
    EXPECT_EQ(lines(pdf), lines(run_reference({"pdftotext", "-raw", "-enc", "UTF-8", fixture("pages.pdf").string(), "-"})));
    EXPECT_EQ(pdf, "First page of the report with some English text.\n第一页的中文内容。\n\n"
                   "Second page talks about memory recall and embeddings.\n\nThird page: the end.\n\n");
}

}  // namespace
