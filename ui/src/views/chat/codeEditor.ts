// Hands code to the code editor. The editor is not part of the page yet, so the chat says so.
import { showToast } from "../../store";

export function openCodeEditor(code: string, language: string) {
  console.info("code editor requested", language, code.length);
  showToast("该功能即将开放");
}
