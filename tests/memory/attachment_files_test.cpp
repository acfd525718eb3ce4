/*
 * Checks the base64 encoder on fixed strings, then writes files into a temporary home and reads
 * them through the text and base64 readers. The same PNG header fails as text and passes as
 * base64, since only the text reader has to decode what it reads.
 */
#include "memory/attachment_files.h"

#include "core/process/child_process.h"
#include "core/text/base64.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace orvane::memory;
using orvane::encode_base64;
using orvane::testing::TempHome;

TEST(Base64, PadsToWholeGroupsOfFour)
{
    EXPECT_EQ(encode_base64(""), "");
    EXPECT_EQ(encode_base64("f"), "Zg==");
    EXPECT_EQ(encode_base64("fo"), "Zm8=");
    EXPECT_EQ(encode_base64("foo"), "Zm9v");
    EXPECT_EQ(encode_base64("foobar"), "Zm9vYmFy");
    // The explicit length keeps the final zero byte, which a plain C string would lose.
    EXPECT_EQ(encode_base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(AttachmentFiles, TextIsUtf8OrGbkAndBase64TakesAnyBytes)
{
    TempHome home;
    const auto text = home.tmp() / "a.txt";
    const auto binary = home.tmp() / "b.bin";
    std::ofstream(text) << "第一行\nline 2";
    std::ofstream(binary, std::ios::binary) << std::string_view("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

    EXPECT_EQ(read_attachment_text(text).value(), "第一行\nline 2");
    EXPECT_EQ(read_attachment_text(binary).error().text, "读取文本文件失败: stream did not contain valid UTF-8");
    EXPECT_EQ(read_attachment_base64(binary).value(), "iVBORw0KGgoAAAANSUhEUg==");

    // A CSV as Excel saves it on Chinese Windows: GBK, converted here by iconv.
    const auto csv = home.tmp() / "订单.csv";
    orvane::SpawnOptions spawn;
    // The path arrives as $0, so the script never has to escape it.
    spawn.argv = {"/bin/sh", "-c", "printf '名称,数量\\r\\n苹果,3\\r\\n' | iconv -f UTF-8 -t GBK > \"$0\"", csv.string()};
    const auto made = orvane::run_captured(std::move(spawn), {});
    ASSERT_TRUE(made && made->status.success());
    // Six Chinese characters at two bytes plus seven ASCII bytes make 19. UTF-8 would take 25, so
    // the size proves that the conversion ran.
    ASSERT_EQ(fs::file_size(csv), 19u);
    EXPECT_EQ(read_attachment_text(csv).value(), "名称,数量\r\n苹果,3\r\n");

    EXPECT_EQ(read_attachment_text(home.tmp() / "none").error().text, "读取文本文件失败: 没有那个文件或目录");
    EXPECT_EQ(read_attachment_base64(home.tmp()).error().text, "读取文件失败: 是一个目录");
    std::ofstream(home.tmp() / "empty");
    EXPECT_EQ(read_attachment_base64(home.tmp() / "empty").value(), "");
}

}  // namespace
