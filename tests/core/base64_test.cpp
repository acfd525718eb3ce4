/*
 * Checks that decoding reverses encoding for each length modulo 3, and that decode_base64 accepts
 * only canonical text.
 */
#include "core/text/base64.h"

#include <gtest/gtest.h>

namespace {

using orvane::decode_base64;
using orvane::encode_base64;

TEST(Base64, DecodesWhatItEncodesForEveryRemainder)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    for (std::size_t length : {0, 1, 2, 3, 4, 5, 256})
        EXPECT_EQ(decode_base64(encode_base64(all.substr(0, length))), all.substr(0, length)) << length;
    EXPECT_EQ(decode_base64("5paH5Lu2"), "文件");
}

TEST(Base64, RefusesWhatNoEncoderWrites)
{
    // YR== would leave nonzero unused bits: R is 17, binary 010001, whose last four bits must be
    // 0, as in YQ==.
    for (const char* text : {"abc", "ab=c", "a===", "====", "ab\ncd", "YQ-_", "YR==", "YWI=YWI=", "YWJ="})
        EXPECT_FALSE(decode_base64(text)) << text;
}

}  // namespace
