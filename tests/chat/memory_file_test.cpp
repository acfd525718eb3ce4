/*
 * Tests that the lookup of MEMORY.md among file entries needs an exact name and takes the first
 * match.
 */
#include "chat/prompt/memory_file.h"

#include <gtest/gtest.h>

namespace orvane::chat {
namespace {

TEST(FindMemoryMdEntry, TakesTheFirstExactName)
{
    // Another letter case or a trailing space is enough to miss.
    const std::vector<MemoryFileEntry> near_misses = {{"memory.md", "/a/memory.md"}, {"MEMORY.md ", "/a/b"}};
    EXPECT_EQ(find_memory_md_entry(near_misses), std::nullopt);

    const std::vector<MemoryFileEntry> two = {{"notes.md", "/n"}, {"MEMORY.md", "/first"}, {"MEMORY.md", "/second"}};
    const auto found = find_memory_md_entry(two);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, "/first");
}

}  // namespace
}  // namespace orvane::chat
