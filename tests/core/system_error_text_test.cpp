/*
 * Checks that system_error_text answers common errno values with fixed Chinese text and falls back
 * to the library's own text for others, whether it is handed a bare number or a std::error_code.
 */
#include "core/text/system_error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>

namespace {

using orvane::system_error_text;

TEST(SystemErrorText, AnswersChineseForTheErrorsPeopleMeet)
{
    const std::pair<int, const char*> cases[] = {
        {ENOENT, "没有那个文件或目录"}, {EACCES, "权限不足"},     {EPERM, "权限不足"},
        {ENOSPC, "磁盘空间不足"},       {EROFS, "文件系统只读"},   {EEXIST, "文件已存在"},
        {ENOTEMPTY, "目录不为空"},      {EMFILE, "打开的文件过多"}, {EXDEV, "不能跨文件系统移动"},
        {ECONNREFUSED, "连接被拒绝"},   {ETIMEDOUT, "连接超时"},   {EINVAL, "参数无效"},
    };
    for (const auto& [number, text] : cases)
        EXPECT_EQ(system_error_text(number), text) << number;
}

TEST(SystemErrorText, FallsBackToTheLibraryTextForOthers)
{
    EXPECT_EQ(system_error_text(EDOM), std::strerror(EDOM));
    // No errno has this number and the library's wording for it varies, so only a non-empty answer
    // is required.
    EXPECT_FALSE(system_error_text(123456).empty());
}

TEST(SystemErrorText, ReadsErrorCodesOfTheSystemAsTheirNumber)
{
    std::error_code error;
    std::filesystem::resize_file("/nonexistent/orvane", 0, error);
    EXPECT_EQ(system_error_text(error), "没有那个文件或目录");
    EXPECT_EQ(system_error_text(std::make_error_code(std::errc::permission_denied)), "权限不足");
    // This code's value belongs to the future category, so it must not be looked up as an errno.
    const auto other = std::make_error_code(std::future_errc::no_state);
    EXPECT_EQ(system_error_text(other), other.message());
}

}  // namespace
