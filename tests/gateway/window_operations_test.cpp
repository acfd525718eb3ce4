// The window commands' operations on a front end whose windows are plain records.
#include "gateway/operations/window_operations.h"

#include "core/json.h"
#include "shell/bridge/front_end.h"

#include <gtest/gtest.h>

#include <map>

namespace orvane::gateway {
namespace {

// Windows as records, and every call in order, so a test sees which operations ran.
class RecordingFrontEnd final : public shell::FrontEnd {
public:
    std::map<std::string, shell::WindowState> windows;
    std::vector<shell::WindowSpec> created;
    std::vector<std::string> calls;
    std::string failing;  // the call that fails, "show main" for instance

    void attach(shell::FrontEndHost&) override {}
    void post_to_ui(std::function<void()> task) override { task(); }
    Result<> create_window(const shell::WindowSpec& spec) override
    {
        TRY(record("create " + spec.label));
        created.push_back(spec);
        windows[spec.label] = {.label = spec.label, .title = spec.title, .width = int(spec.width),
                               .height = int(spec.height), .visible = spec.visible, .focused = spec.focus,
                               .always_on_top = spec.always_on_top};
        return {};
    }
    std::vector<std::string> window_labels() const override
    {
        std::vector<std::string> labels;
        for (const auto& [label, state] : windows)
            labels.push_back(label);
        return labels;
    }
    Result<shell::WindowState> window_state(const std::string& label) const override
    {
        const auto found = windows.find(label);
        if (found == windows.end())
            return fail("window not found", label);
        return found->second;
    }
    Result<> show(const std::string& label) override { return change("show", label, [](auto& w) { w.visible = true; }); }
    Result<> hide(const std::string& label) override { return change("hide", label, [](auto& w) { w.visible = false; }); }
    Result<> set_focus(const std::string& label) override
    {
        return change("focus", label, [](auto& w) { w.focused = true; });
    }
    Result<> set_always_on_top(const std::string& label, bool on) override
    {
        return change(on ? "on-top" : "not-on-top", label, [on](auto& w) { w.always_on_top = on; });
    }
    Result<> set_maximized(const std::string& label, bool on) override
    {
        return change(on ? "maximize" : "unmaximize", label, [on](auto& w) { w.maximized = on; });
    }
    Result<> set_position(const std::string&, int, int) override { return {}; }
    Result<> set_size(const std::string&, int, int) override { return {}; }
    Result<> minimize(const std::string&) override { return {}; }
    Result<> set_title(const std::string&, const std::string&) override { return {}; }
    Result<> close(const std::string&) override { return {}; }
    Result<> start_dragging(const std::string&) override { return {}; }
    void send_to_pages(const std::string&, const std::string&) override {}
    Result<> create_tray(shell::TraySpec) override { return {}; }
    void file_dialog(const shell::FileDialogSpec&, std::function<void(std::optional<std::vector<std::string>>)>) override {}
    void message_dialog(const std::string&, const std::string&, bool, std::function<void(bool)>) override {}
    int run() override { return 0; }
    void request_exit(int) override {}

private:
    Result<> record(const std::string& call)
    {
        calls.push_back(call);
        if (call == failing)
            return fail("the shell refused " + call);
        return {};
    }
    template <class Change>
    Result<> change(const std::string& verb, const std::string& label, Change apply)
    {
        TRY(record(verb + " " + label));
        const auto found = windows.find(label);
        if (found == windows.end())
            return fail("window not found", label);
        apply(found->second);
        return {};
    }
};

TEST(WindowOperations, WithoutAMainWindowEachFailsAndTheRectIsNull)
{
    RecordingFrontEnd front_end;
    for (auto operation : {&hide_to_tray, &maximize_window, &unmaximize_window, &is_window_maximized,
                           &bring_window_to_front}) {
        const auto answer = operation(front_end);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text, "Window not found");
    }
    EXPECT_TRUE(main_window_rect(front_end).is_null());
    EXPECT_TRUE(front_end.calls.empty());
}

TEST(WindowOperations, MaximiseStateAndRect)
{
    RecordingFrontEnd front_end;
    front_end.windows["main"] = {.label = "main", .title = "", .x = -8, .y = -8, .width = 1296, .height = 736};
    ASSERT_TRUE(maximize_window(front_end));
    EXPECT_EQ(is_window_maximized(front_end).value(), true);
    ASSERT_TRUE(unmaximize_window(front_end));
    EXPECT_EQ(is_window_maximized(front_end).value(), false);
    EXPECT_EQ(dump_json(main_window_rect(front_end)), R"({"height":736.0,"width":1296.0,"x":-8.0,"y":-8.0})");
}

TEST(WindowOperations, BringToFrontShowsFocusesAndDropsOnTopInThatOrder)
{
    RecordingFrontEnd front_end;
    front_end.windows["main"] = {.label = "main", .title = "", .visible = false, .always_on_top = true};
    ASSERT_TRUE(bring_window_to_front(front_end));
    EXPECT_EQ(front_end.calls, (std::vector<std::string>{"show main", "focus main", "not-on-top main"}));
    const auto& main = front_end.windows["main"];
    EXPECT_TRUE(main.visible && main.focused && !main.always_on_top);

    front_end.calls.clear();
    front_end.failing = "focus main";
    const auto failed = bring_window_to_front(front_end);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "the shell refused focus main");
    EXPECT_EQ(front_end.calls, (std::vector<std::string>{"show main", "focus main"}));
}

TEST(WindowOperations, TheOverlayIsCreatedThenHiddenThenShownAndFocused)
{
    RecordingFrontEnd front_end;
    for (int call = 0; call < 3; ++call)
        ASSERT_TRUE(toggle_skill_overlay(front_end));
    EXPECT_EQ(front_end.calls,
              (std::vector<std::string>{"create skill-overlay", "hide skill-overlay", "show skill-overlay",
                                        "focus skill-overlay"}));
    ASSERT_EQ(front_end.created.size(), 1u);
    const auto& spec = front_end.created[0];
    EXPECT_EQ(spec.url, "index.html?window=skill-overlay");
    EXPECT_EQ(spec.title, "技能调用");
    EXPECT_EQ(spec.width, 300);
    EXPECT_EQ(spec.height, 500);
    EXPECT_EQ(spec.min_width, 240.0);
    EXPECT_EQ(spec.min_height, 300.0);
    EXPECT_TRUE(spec.always_on_top && spec.skip_taskbar && !spec.decorations && spec.resizable);
    EXPECT_EQ(spec.background_rgba, 0x12121EFFu);
    EXPECT_TRUE(front_end.windows.contains("skill-overlay"));
}

}  // namespace
}  // namespace orvane::gateway
