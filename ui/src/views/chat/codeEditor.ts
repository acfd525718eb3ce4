// Hands code to the code editor and the workspace folder to the Git panel. The editor is not part
// of the page yet, so the chat says so.
import { command } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { showToast, store } from "../../store";

export function openCodeEditor(code: string, language: string) {
  console.info("code editor requested", language, code.length);
  showToast("该功能即将开放");
}

// A file of the workspace, opened from the Git panel, as a real file of the editor.
export function openFileInEditor(path: string, text: string) {
  console.info("code editor requested for", path, text.length);
  showToast("该功能即将开放");
}

// The Git panel opens on the workspace folder; a failure only reaches the console.
export async function openGitPanel() {
  try {
    const folder = await command<string>("get_workspace_dir_config");
    store.set({ dialog: { name: "git", data: folder } });
  } catch (failure) {
    console.error("get_workspace_dir_config failed", errorText(failure));
  }
}
