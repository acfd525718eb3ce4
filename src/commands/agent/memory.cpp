/*
 * Gives the page the tools' memory files, the text of attachments and documents, and screenshots.
 * Most bodies read their arguments, make one call into the memory layer and shape its result as
 * JSON. Saving is tied to reading by a digest: the page gets one with each listed file and after
 * each save, and may send it back as `readDigest`. capture_screen alone works across threads,
 * using run_on_ui to hide and later show the main window around a capture made on the calling
 * thread.
 */
#include "commands/agent/memory_commands.h"

#include "commands/frame.h"
#include "core/json.h"
#include "core/text/base64.h"
#include "core/text/utf8.h"
#include "memory/attachment_files.h"
#include "memory/documents/document_text.h"
#include "memory/memory_summary.h"
#include "memory/screen_capture.h"
#include "memory/tool_memory_files.h"
#include "shell/bridge/front_end.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace orvane::commands {

namespace {

constexpr auto main_window = "main";
// Long enough for the compositor to take the hidden window off the screen.
constexpr auto hide_settle_time = std::chrono::milliseconds(400);
constexpr auto ui_answer_timeout = std::chrono::seconds(5);

// Runs `work` on the UI thread and waits for it, at most ui_answer_timeout; false when it did not
// run in time. Never from the UI thread itself.
bool run_on_ui(Context& context, std::function<void(shell::FrontEnd&)> work)
{
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    // Only the posted work holds the promise, so work that the UI loop drops breaks it at once.
    context.app->post_to_ui([done = std::move(done), work = std::move(work)](shell::FrontEnd& front_end) {
        // The work runs before the promise is set, so a ready future means the work has finished,
        // not merely started.
        work(front_end);
        done->set_value();
    });
    try {
        // A time-out does not withdraw the work: it stays posted and may run after this function
        // has returned. It must therefore own what it captures, by value or shared pointer, and
        // never refer to the caller's locals.
        if (ran.wait_for(ui_answer_timeout) != std::future_status::ready)
            return false;
        // Does not block, as the future is ready. A broken promise also counts as ready, and get()
        // is what turns it into the future_error caught below.
        ran.get();
        return true;
    } catch (const std::future_error&) {
        return false;  // the UI loop ended and dropped the work
    }
}

}  // namespace

Result<ordered_json> get_memory_files(Context&, const json& args)
{
    const auto files = TRY(memory::get_memory_files(text_argument(args, "toolId")));
    // A file that could not be read stays in the list, with the reason in `unreadable`; that key
    // is null for the others.
    ordered_json list = ordered_json::array();
    for (const auto& file : files)
        list.push_back({{"name", file.name},
                        {"path", file.path},
                        {"content", file.content},
                        {"modified", file.modified},
                        {"size", file.size},
                        {"encoding", file.encoding},
                        {"unreadable", file.unreadable ? ordered_json(*file.unreadable) : ordered_json(nullptr)},
                        {"digest", file.digest}});
    return list;
}

Result<ordered_json> save_memory_file(Context&, const json& args)
{
    const auto content = text_argument(args, "content");
    // A `readDigest` that is missing, null or not a string is passed on as no digest. The view
    // made from it points into `args`, which outlives the call.
    const auto read = args.find("readDigest");
    // `copy` is the path of the backup, or empty when none was made, which the page sees as null.
    // The path goes through lossy_utf8 because a file name need not be valid UTF-8, while JSON
    // text must be.
    const auto copy = TRY(memory::save_memory_file(text_argument(args, "path"), content,
                                                   read != args.end() && read->is_string()
                                                       ? std::optional<std::string_view>(read->get_ref<const std::string&>())
                                                       : std::nullopt));
    // What the editor holds now, for its next save.
    return ordered_json{{"backup", copy ? ordered_json(lossy_utf8(copy->native())) : ordered_json(nullptr)},
                        {"digest", memory::memory_text_digest(content)}};
}

Result<ordered_json> delete_memory_file(Context&, const json& args)
{
    TRY(memory::delete_memory_file(text_argument(args, "path")));
    return ordered_json(nullptr);
}

Result<ordered_json> summarize_memory_file(Context& context, const json& args)
{
    return ordered_json(TRY(memory::summarize_memory_file(*context.db, text_argument(args, "toolId"),
                                                          text_argument(args, "fileContent"))));
}

Result<ordered_json> read_file_text(Context&, const json& args)
{
    return ordered_json(TRY(memory::read_attachment_text(text_argument(args, "path"))));
}

Result<ordered_json> read_file_base64(Context&, const json& args)
{
    return ordered_json(TRY(memory::read_attachment_base64(text_argument(args, "path"))));
}

Result<ordered_json> parse_binary_file(Context&, const json& args)
{
    return ordered_json(TRY(memory::parse_binary_file(text_argument(args, "path"))));
}

Result<ordered_json> parse_binary_data(Context&, const json& args)
{
    // Checked on the encoded length, before a byte is decoded.
    const auto& data = text_argument(args, "data");
    // Four Base64 characters carry up to three bytes, so this estimate can exceed the real size by
    // the padding. A single byte is encoded as 4 characters and estimated as 3 bytes, 2 too many;
    // the `+ 2` keeps a document of exactly the maximum size from being refused for that.
    if (data.size() / 4 * 3 > memory::max_document_bytes + 2)
        return fail(fmt::format("文件过大（超过 {} MB），无法解析", memory::max_document_bytes >> 20));
    const auto bytes = decode_base64(data);
    if (!bytes)
        return fail("文件内容无法读取: 不是有效的 Base64 数据");
    return ordered_json(TRY(memory::parse_binary_bytes(text_argument(args, "name"), *bytes)));
}

Result<ordered_json> get_visible_windows(Context&, const json&)
{
    const auto windows = TRY(memory::get_visible_windows());
    ordered_json list = ordered_json::array();
    for (const auto& window : windows)
        list.push_back({{"hwnd", window.hwnd},
                        {"title", window.title},
                        {"left", window.left},
                        {"top", window.top},
                        {"right", window.right},
                        {"bottom", window.bottom}});
    return list;
}

Result<ordered_json> capture_immediate(Context&, const json&)
{
    // Takes the screen as it stands; unlike capture_screen, it leaves the program's own window
    // where it is.
    return ordered_json(TRY(memory::capture_screen_to_data_url()));
}

Result<ordered_json> capture_screen(Context& context, const json&)
{
    // Shared with the UI thread, which may still run the work after a time-out here.
    auto has_main = std::make_shared<std::atomic<bool>>(false);
    run_on_ui(context, [has_main](shell::FrontEnd& front_end) {
        const auto labels = front_end.window_labels();
        // The flag is set only when a main window exists, so the later step does not try to show
        // or focus one that was never there.
        if (std::ranges::find(labels, main_window) != labels.end()) {
            *has_main = true;
            (void)front_end.hide(main_window);
        }
    });
    // hide() having returned does not mean the window has left the screen; without this pause it
    // could still appear in the picture.
    std::this_thread::sleep_for(hide_settle_time);
    // The result is held rather than unwrapped with TRY, because an early return on a failed
    // capture would skip the step below that shows the window again.
    auto captured = memory::capture_screen_to_data_url();
    if (*has_main)
        run_on_ui(context, [](shell::FrontEnd& front_end) {
            (void)front_end.show(main_window);
            (void)front_end.set_focus(main_window);
        });
    if (!captured)
        return fail(std::move(captured).error());
    return ordered_json(std::move(*captured));
}

}  // namespace orvane::commands
