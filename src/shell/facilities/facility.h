// The facilities a page calls as "plugin:NAME|command", answered by the shell itself. Internal to
// the shell: included only by its .cpp files.
#pragma once
#include "core/json.h"
#include "shell/bridge/command_message.h"
#include "shell/bridge/shell.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvane::shell {

struct FacilityCall {
    std::string command;        // the part after "|": "show", "write_text_file"
    json args;                  // the page's argument object (an empty object when none)
    std::string window_label;   // the calling window
    std::function<bool(const std::filesystem::path&)> path_allowed;
    Responder responder;
};

// Each runs on the UI thread and answers through the responder, now or later; blocking work goes
// to the command thread or the task runtime.
using Facility = void (*)(Shell&, FacilityCall&);

void window_facility(Shell&, FacilityCall&);
void event_facility(Shell&, FacilityCall&);
void path_facility(Shell&, FacilityCall&);
void app_facility(Shell&, FacilityCall&);
void dialog_facility(Shell&, FacilityCall&);
void fs_facility(Shell&, FacilityCall&);
void shell_open_facility(Shell&, FacilityCall&);
void process_facility(Shell&, FacilityCall&);
void updater_facility(Shell&, FacilityCall&);

// The facility of a name ("window", "fs"), or null.
Facility find_facility(std::string_view name);

// "Command {command} not found": the answer for a command a facility does not have.
void answer_unknown(FacilityCall&);
// null for success, else the error's text.
void answer(FacilityCall&, const Result<>& result);
// A text member of the arguments, or nothing when absent or not text.
std::optional<std::string> text_arg(const json& args, const char* key);
// Whether an argument that names a path ("path", "paths", "defaultPath", "directory") holds a NUL:
// the scope check reads the whole text, but the system would open only the part before the NUL.
bool path_argument_holds_nul(const json& args);

}  // namespace orvane::shell
