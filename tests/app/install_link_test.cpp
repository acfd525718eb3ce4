// Install links: the slug taken from a link, and what a second start hands to the running instance.
#include "app/install_link.h"

#include "core/events.h"
#include "core/task_runtime.h"
#include "shell/front_ends/browser_front_end.h"
#include "skills/market/install_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace orvane::app {
namespace {

// One link and the slug expected from it, where nullopt means no install is requested. The name
// becomes the suffix of the generated test's name, so it has to be unique and made of letters,
// digits and underscores.
struct SlugCase {
    const char* name;
    std::string_view link;
    std::optional<std::string> slug;
};
class InstallLinkSlug : public ::testing::TestWithParam<SlugCase> {};
TEST_P(InstallLinkSlug, IsTheTextAfterTheFirstMarker)
{
    EXPECT_EQ(install_link_slug(GetParam().link), GetParam().slug);
}
// The slug runs from just after the first "slug=" to the next "&", the next "slug=" or the end:
// "oneslug=two&x" gives "one". An empty slug counts as none, the text is not percent-decoded, and
// no "?" is needed before the marker.
INSTANTIATE_TEST_SUITE_P(
    Links, InstallLinkSlug,
    ::testing::Values(
        SlugCase{"between_other_parameters", "tarnwell://install?from=market&slug=pdf-tools&v=2", "pdf-tools"},
        SlugCase{"at_the_end", "tarnwell://install?slug=pdf-tools", "pdf-tools"},
        SlugCase{"empty_before_ampersand", "tarnwell://install?slug=&x=1", std::nullopt},
        SlugCase{"empty_at_the_end", "tarnwell://install?slug=", std::nullopt},
        SlugCase{"right_after_the_prefix", "tarnwell://installslug=abc", "abc"},
        SlugCase{"percent_encoding_kept", "tarnwell://install?slug=a%20b%2Fc", "a%20b%2Fc"},
        SlugCase{"cut_at_a_second_marker", "tarnwell://install?slug=oneslug=two&x", "one"},
        SlugCase{"no_marker", "tarnwell://install?name=x", std::nullopt},
        SlugCase{"scheme_without_install", "tarnwell://open?slug=x", std::nullopt},
        SlugCase{"prefix_alone", "tarnwell://", std::nullopt},
        SlugCase{"case_matters", "Tarnwell://install?slug=x", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Window work runs at once on the test thread, over the bridge's window records.
class RecordsAppHandle final : public commands::AppHandle {
public:
    explicit RecordsAppHandle(shell::FrontEnd& front_end) : m_front_end(front_end) {}
    void request_exit(int) override {}
    // The work finishes before this returns, so a test can check the window state straight after
    // on_second_instance.
    void post_to_ui(std::function<void(shell::FrontEnd&)> work) override { work(m_front_end); }
    void emit(std::string_view, std::string, std::string) override {}

private:
    shell::FrontEnd& m_front_end;
};

class SecondStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The bridge is built with the fixture's members, so a failure is reported here, before
        // anything dereferences it.
        ASSERT_TRUE(bridge);
        shell::WindowSpec main;
        main.label = "main";
        // Starting hidden and unfocused lets the tests tell a window that was shown from one left
        // alone.
        main.visible = false;
        main.focus = false;
        ASSERT_TRUE((*bridge)->create_window(main));
        // Each event is stored as its name, a space and the payload, which is the form the tests
        // compare with.
        set_event_sink([this](std::string_view event, std::string payload) {
            std::lock_guard lock(mutex);
            events.push_back(std::string(event) + " " + payload);
        });
    }
    // The sink captures this fixture, so it has to be removed before mutex and events are
    // destroyed.
    void TearDown() override { set_event_sink(nullptr); }

    std::vector<std::string> heard()
    {
        // The copy is made under the lock, so the caller can compare it while other threads still
        // emit.
        std::lock_guard lock(mutex);
        return events;
    }
    shell::WindowState main_state() { return (*bridge)->window_state("main").value(); }

    Result<std::unique_ptr<shell::BrowserFrontEnd>> bridge = shell::make_browser_front_end({0, [](const std::string&) {}});
    std::mutex mutex;
    std::vector<std::string> events;  // guarded by mutex
};

TEST_F(SecondStart, TheFirstInstallLinkOnlyWaitsForConfirmationAndLeavesTheWindowAlone)
{
    RecordsAppHandle app(**bridge);
    // The program path and the flag are passed over, and of the two links just the first one
    // counts.
    on_second_instance(app, {"/usr/bin/orvane", "--verbose", "tarnwell://install?slug=first",
                             "tarnwell://install?slug=second"});
    // Nothing is installed or started: the page hears of the request and the user decides.
    EXPECT_EQ(TaskRuntime::shared().running_tasks(), 0u);
    EXPECT_EQ(heard(), std::vector<std::string>{R"(skill-install-request {"slug":"first"})"});
    EXPECT_EQ(skills::pending_link_installs(), std::vector<std::string>{"first"});
    EXPECT_TRUE(skills::take_link_install("first"));
    EXPECT_FALSE(main_state().visible);
    EXPECT_FALSE(main_state().focused);
}

TEST_F(SecondStart, WithoutAnInstallLinkShowsAndFocusesMain)
{
    RecordsAppHandle app(**bridge);
    // This has the program's scheme but is no install link, so it is treated like a plain second
    // start.
    on_second_instance(app, {"/usr/bin/orvane", "tarnwell://open?slug=x"});
    EXPECT_TRUE(main_state().visible);
    EXPECT_TRUE(main_state().focused);
    EXPECT_EQ(TaskRuntime::shared().running_tasks(), 0u);
    EXPECT_TRUE(heard().empty());
}

}  // namespace
}  // namespace orvane::app
