// Renaming and deleting the selected session from the chat header, with the toasts they show.
import { command, type ChatSession } from "../../../ipc/commands";
import { errorText } from "../../../hooks/errorText";
import { showToastFor, store } from "../../../store";
import { newChat } from "../../layout/useSessionActions";

// A blank title only ends the edit.
export async function renameSelected(session: ChatSession, text: string) {
  const title = text.trim();
  if (!title) return;
  try {
    await command("rename_chat_session", { sessionId: session.id, title });
    store.update((current) => ({
      sessions: current.sessions.map((entry) => (entry.id === session.id ? { ...entry, title } : entry)),
      tabs: current.tabs.map((tab) => (tab.sessionId === session.id ? { ...tab, title } : tab)),
    }));
    showToastFor("会话已重命名", 3000);
  } catch (failure) {
    console.error("rename_chat_session failed", errorText(failure));
    showToastFor("重命名失败", 3000);
  }
}

// Deletes without asking, then starts a new session of the tool.
export async function deleteSelected(session: ChatSession) {
  try {
    await command("delete_chat_session", { sessionId: session.id });
  } catch (failure) {
    console.error("delete_chat_session failed", errorText(failure));
    showToastFor("删除失败", 3000);
    return;
  }
  store.update((current) => ({
    sessions: current.sessions.filter((entry) => entry.id !== session.id),
    selectedSessionId: current.selectedSessionId === session.id ? null : current.selectedSessionId,
  }));
  await newChat();
  showToastFor("会话已删除", 3000);
}
