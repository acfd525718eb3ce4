#include "shell/front_ends/webkit_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace orvane::shell {
namespace {

struct EnvironmentCase {
    const char* name;
    std::optional<std::string> before;   // none: unset
    bool set_by_us;
    std::string after;
};

class DmabufRenderer : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(DmabufRenderer, IsTurnedOffOnlyWhenTheUserHasNotChosen)
{
    const auto& param = GetParam();
    if (param.before)
        ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", param.before->c_str(), 1);
    else
        ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    EXPECT_EQ(disable_dmabuf_renderer_unless_set(), param.set_by_us);
    const char* value = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value, param.after);
    ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

INSTANTIATE_TEST_SUITE_P(Values, DmabufRenderer,
                         ::testing::Values(EnvironmentCase{"unset", std::nullopt, true, "1"},
                                           EnvironmentCase{"user_wants_it_on", "0", false, "0"},
                                           EnvironmentCase{"user_set_it_too", "1", false, "1"},
                                           EnvironmentCase{"user_set_it_empty", "", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::shell
