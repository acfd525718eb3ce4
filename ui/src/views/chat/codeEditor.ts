// Hands code to the code editor and a folder to the Git panel. Neither is part of the page yet, so
// the chat says so.
import { command } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { showToast } from "../../store";

export function openCodeEditor(code: string, language: string) {
  console.info("code editor requested", language, code.length);
  showToast("该功能即将开放");
}

// The Git panel opens on the workspace folder; a failure only reaches the console.
export async function openGitPanel() {
  try {
    const folder = await command<string>("get_workspace_dir_config");
    console.info("git panel requested", folder);
    showToast("该功能即将开放");
  } catch (failure) {
    console.error("get_workspace_dir_config failed", errorText(failure));
  }
}
