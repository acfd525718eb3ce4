// Hands code to the code editor and the workspace folder to the Git panel.
import { command } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { store } from "../../store";

export function openCodeEditor(code: string, language: string) {
  store.set({ dialog: { name: "code-editor", data: { code, language } } });
}

// A file of the workspace, opened from the Git panel, as a real file of the editor.
export function openFileInEditor(path: string, text: string) {
  store.set({ dialog: { name: "code-editor", data: { path, text } } });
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
