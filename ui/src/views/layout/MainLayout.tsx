// The main layout: header, left track, the current view, the right panel, and the layers above them.
import { useEffect, useRef } from "react";
import { store } from "../../store";
import { UpdateBanner } from "../update/UpdateBanner";
import { RightPanel } from "../right-panel/RightPanel";
import { InstallLinkDialog } from "../skills/InstallLinkDialog";
import { DialogHost } from "./DialogHost";
import { Header } from "./Header";
import { IconTrack } from "./IconTrack";
import { MainContent } from "./MainContent";
import { useEvent } from "../../hooks/useEvent";
import { showSwitchNotesOnce } from "../providers/providerActions";
import { closeChatTab, loadSessions, newTab, openPreviewTab } from "./useSessionActions";
import "./layout.css";
import { topmostDialog } from "../../components/Modal";

// Shortcuts stay out of the way while the user types.
function typing(target: EventTarget | null) {
  const element = target as HTMLElement | null;
  if (!element) return false;
  return element.tagName === "INPUT" || element.tagName === "TEXTAREA" || element.isContentEditable;
}

export function shortcutOf(event: KeyboardEvent): "new-tab" | "close-tab" | "preview-tab" | null {
  const key = event.key.toLowerCase();
  if ((event.ctrlKey || event.metaKey) && !event.altKey && key === "t") return "new-tab";
  if ((event.ctrlKey || event.metaKey) && !event.altKey && key === "w") return "close-tab";
  if (event.altKey && (key === "b" || event.code === "KeyB")) return "preview-tab";
  return null;
}

// Reads the active tool's sessions again when a message was stored in one of those listed (by this
// page's chat, another tab's or window's, a scheduled job's): their counts and times follow. One
// read at a time; what is stored meanwhile is covered by one more read after it.
function useSessionsFollowStoredMessages() {
  const reading = useRef(false);
  const again = useRef(false);
  const read = () => {
    if (reading.current) {
      again.current = true;
      return;
    }
    reading.current = true;
    void loadSessions(store.get().activeTool).finally(() => {
      reading.current = false;
      if (again.current) {
        again.current = false;
        read();
      }
    });
  };
  useEvent<{ session_id?: string }>("chat_message_stored", (payload) => {
    if (store.get().sessions.some((session) => session.id === payload?.session_id)) read();
  });
}

export function MainLayout() {
  useEffect(() => {
    store.set({ rightPanel: { ...store.get().rightPanel, open: false } });
    void loadSessions(store.get().activeTool);
    void showSwitchNotesOnce();
    // Once the layout is on screen: the window benchmark reads this line from the program's output
    // (ORVANE_WEBVIEW_CONSOLE=1).
    requestAnimationFrame(() =>
      requestAnimationFrame(() =>
        console.info(`[ui] main layout painted at ${Math.round(performance.now())} ms, ${innerWidth}x${innerHeight} @${devicePixelRatio}x`),
      ),
    );
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // The tab shortcuts act on the page, which an open dialog covers.
      if (typing(event.target) || topmostDialog()) return;
      const shortcut = shortcutOf(event);
      if (!shortcut) return;
      event.preventDefault();
      if (shortcut === "new-tab") void newTab();
      else if (shortcut === "close-tab") closeChatTab(store.get().activeTabId);
      else openPreviewTab();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useSessionsFollowStoredMessages();

  return (
    <div className="layout" data-testid="main-layout">
      <Header />
      <div className="layout-body">
        <IconTrack />
        <main className="layout-content">
          <MainContent />
        </main>
        <RightPanel />
      </div>
      <UpdateBanner />
      <DialogHost />
      <InstallLinkDialog />
    </div>
  );
}
