// GTK's native dialogs for FrontEnd: the file chooser portal or dialog, and the message box.
// UI thread; the answers come later, on the UI thread, exactly once.
#pragma once
#include "shell/bridge/front_end.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace orvane::shell {

// `parent` may be null. Without a title of its own the dialog is "选择文件", "选择文件夹" or "保存文件".
// Cancelled or closed: `done(std::nullopt)`.
void show_file_dialog(GtkWindow* parent, const FileDialogSpec& spec,
                      std::function<void(std::optional<std::vector<std::string>>)> done);
// `ask`: Yes/No, else OK alone. `done(true)` for OK or Yes.
void show_message_dialog(GtkWindow* parent, const std::string& title, const std::string& message, bool ask,
                         std::function<void(bool)> done);

}  // namespace orvane::shell
