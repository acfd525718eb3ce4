// The layout's actions on sessions, tabs, tools and detection; every backend call of the main layout
// goes through here.
import { useMemo } from "react";
import { command, type ChatSession, type DetectionRow } from "../../ipc/commands";
import { showToast, store, type ChatTab } from "../../store";
import { storage_keys, writeKey } from "../../storage";
import { errorText } from "../../hooks/errorText";
import { cacheEntriesOf, installedIdsOf } from "../../startup/startupCheck";
import { closeTab, committedTitle, default_title, followSession, keptSelection, newTabId, previewTab } from "../chat/session/tabs";

const userId = () => store.get().user?.id ?? null;

// Loads the sessions of a tool; the selection stays when the list still holds it. Failures only log.
export async function loadSessions(toolId: string) {
  try {
    const sessions = await command<ChatSession[]>("get_chat_sessions", { toolId, userId: userId() });
    if (store.get().activeTool !== toolId) return; // an answer for a tool the user has left
    selectSession(keptSelection(sessions, store.get().selectedSessionId), sessions);
  } catch (failure) {
    console.error("get_chat_sessions failed", errorText(failure));
  }
}

// Selects a session (or none); the active chat tab follows it.
export function selectSession(sessionId: string | null, sessions = store.get().sessions) {
  const session = sessions.find((entry) => entry.id === sessionId) ?? null;
  const { tabs, activeTabId } = store.get();
  store.set({ sessions, selectedSessionId: session?.id ?? null, tabs: followSession({ tabs, activeTabId }, session) });
}

async function createSession(): Promise<ChatSession | null> {
  try {
    return await command<ChatSession>("create_chat_session", { toolId: store.get().activeTool, userId: userId() });
  } catch (failure) {
    showToast(`创建会话失败: ${errorText(failure)}`);
    return null;
  }
}

export async function newChat() {
  store.set({ view: "chat" });
  const session = await createSession();
  if (!session) return;
  selectSession(session.id, [session, ...store.get().sessions]);
  await loadSessions(store.get().activeTool);
}

export async function newTab() {
  const session = await createSession();
  if (!session) return;
  const tab: ChatTab = { id: newTabId(), sessionId: session.id, title: session.title || default_title };
  store.update((current) => ({ tabs: [...current.tabs, tab], activeTabId: tab.id }));
  selectSession(session.id, [session, ...store.get().sessions]);
  await loadSessions(store.get().activeTool);
}

export function switchTab(id: string) {
  const { activeTabId, tabs, sessions } = store.get();
  if (id === activeTabId) return;
  const tab = tabs.find((entry) => entry.id === id);
  if (!tab) return;
  store.set({ activeTabId: id });
  if (sessions.some((session) => session.id === tab.sessionId)) selectSession(tab.sessionId);
}

export function closeChatTab(id: string) {
  const { tabs, activeTabId, sessions } = store.get();
  const strip = closeTab({ tabs, activeTabId }, id);
  if (!strip) return;
  store.set(strip);
  const active = strip.tabs.find((tab) => tab.id === strip.activeTabId);
  if (active && strip.activeTabId !== activeTabId && sessions.some((session) => session.id === active.sessionId))
    selectSession(active.sessionId);
}

export function openPreviewTab(url?: string) {
  const tab = previewTab(newTabId(), url);
  store.update((current) => ({ view: "chat", tabs: [...current.tabs, tab], activeTabId: tab.id }));
}

export function setPreviewUrl(tabId: string, url: string) {
  store.update((current) => ({ tabs: current.tabs.map((tab) => (tab.id === tabId ? { ...tab, url } : tab)) }));
}

// A tab without a session keeps its title.
export async function renameTab(tabId: string, text: string) {
  const tab = store.get().tabs.find((entry) => entry.id === tabId);
  if (!tab || !tab.sessionId) return;
  const title = committedTitle(text);
  store.update((current) => ({
    tabs: current.tabs.map((entry) => (entry.id === tabId ? { ...entry, title } : entry)),
    sessions: current.sessions.map((session) => (session.id === tab.sessionId ? { ...session, title } : session)),
  }));
  await renameSession(tab.sessionId, title);
}

export async function renameSession(sessionId: string, title: string) {
  try {
    await command("rename_chat_session", { sessionId, title });
  } catch (failure) {
    console.error("rename_chat_session failed", errorText(failure));
  }
  await loadSessions(store.get().activeTool);
}

export async function deleteSession(sessionId: string) {
  try {
    await command("delete_chat_session", { sessionId });
    if (store.get().selectedSessionId === sessionId) store.set({ selectedSessionId: null });
  } catch (failure) {
    console.error("delete_chat_session failed", errorText(failure));
  }
  await loadSessions(store.get().activeTool);
}

export async function chooseTool(toolId: string) {
  writeKey(storage_keys.activeTool, toolId);
  store.set({ activeTool: toolId, view: "chat" });
  await loadSessions(toolId);
}

// Clears the cache and detects again; the old rows stay when it fails.
export async function redetect() {
  try {
    await command("clear_detection_cache");
    const rows = await command<DetectionRow[]>("detect_tools_detail");
    store.set({ detectionRows: rows, installedIds: installedIdsOf(rows) });
    await command("save_detection_cache", { results: cacheEntriesOf(rows) });
    showToast("✅ 已清除缓存并重新检测");
  } catch (failure) {
    showToast(`❌ 重新检测失败: ${errorText(failure)}`);
  }
}

export type QuickConfigEntry = { api_key: string; base_url: string; model: string };

// The quick configuration dialog starts from every provider's key, address and default model.
export async function openQuickConfig() {
  const providers = store.get().providers;
  const models = await Promise.all(
    providers.map((provider) =>
      command<string>("get_provider_default_model", { providerId: provider.id }).catch((failure: unknown) => {
        console.error("get_provider_default_model failed", errorText(failure));
        return "";
      }),
    ),
  );
  const entries: Record<string, QuickConfigEntry> = {};
  providers.forEach((provider, index) => {
    entries[provider.id] = { api_key: provider.api_key ?? "", base_url: provider.base_url, model: models[index] ?? "" };
  });
  store.set({ dialog: { name: "quick-config", data: entries } });
}

export function openQuickSwitch() {
  const map: Record<string, string> = {};
  for (const tool of store.get().tools) map[tool.id] = tool.active_provider_id ?? "";
  store.set({ dialog: { name: "quick-switch", data: map } });
}

const actions = {
  loadSessions, selectSession, newChat, newTab, switchTab, closeChatTab, openPreviewTab, setPreviewUrl, renameTab,
  renameSession, deleteSession, chooseTool, redetect, openQuickConfig, openQuickSwitch,
};

export const useSessionActions = () => useMemo(() => actions, []);
