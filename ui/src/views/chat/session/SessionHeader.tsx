// The selected session's header: the title edited in place, the session list, rename, the built-in
// skills and delete.
import { useRef, useState } from "react";
import type { ChatSession } from "../../../ipc/commands";
import { store, useAppState } from "../../../store";
import { useT } from "../../../i18n/locale";
import { usePressOutside } from "../../../hooks/usePressOutside";
import { newChat, selectSession } from "../../layout/useSessionActions";
import { deleteSelected, renameSelected } from "./sessionEdits";
import { AnnouncementBanner } from "./Announcement";

export function SessionHeader({ session }: { session: ChatSession }) {
  const t = useT();
  const sessions = useAppState("sessions");
  const [editing, setEditing] = useState<string | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const menu = useRef<HTMLDivElement>(null);

  usePressOutside(menu, listOpen, () => setListOpen(false));

  const commit = () => {
    if (editing === null) return;
    const text = editing;
    setEditing(null);
    void renameSelected(session, text);
  };

  return (
    <div className="session-header" data-testid="session-header">
      {editing === null ? (
        <h3 className="session-title" data-testid="session-title" onDoubleClick={() => setEditing(session.title)}>
          {session.title || t("common.newChat")}
        </h3>
      ) : (
        <input
          className="session-title-input"
          data-testid="session-title-input"
          autoFocus
          value={editing}
          onChange={(event) => setEditing(event.target.value)}
          onBlur={commit}
          onKeyDown={(event) => {
            if (event.key === "Enter") commit();
            else if (event.key === "Escape") setEditing(null);
          }}
        />
      )}
      <AnnouncementBanner />
      <div className="session-actions">
        <div className="session-menu" ref={menu}>
          <button type="button" className="toolbar-button" data-testid="session-list-button" onClick={() => setListOpen(!listOpen)}>
            + 新对话 ▾
          </button>
          {listOpen && (
            <div className="session-menu-list" data-testid="session-menu">
              {sessions.map((entry) => (
                <div
                  key={entry.id}
                  className={`session-menu-item${entry.id === session.id ? " active" : ""}`}
                  data-testid="session-menu-item"
                  onClick={() => {
                    setListOpen(false);
                    selectSession(entry.id);
                  }}
                >
                  {entry.title || "无标题"}
                </div>
              ))}
              <div
                className="session-menu-item new"
                data-testid="session-menu-new"
                onClick={() => {
                  setListOpen(false);
                  void newChat();
                }}
              >
                + 新建对话
              </div>
            </div>
          )}
        </div>
        <button type="button" className="toolbar-button" data-testid="session-rename" onClick={() => setEditing(session.title)}>
          ✏️ {t("chat.rename")}
        </button>
        <button
          type="button"
          className="toolbar-button"
          title="查看 Orvane 出厂内置技能"
          onClick={() => store.set({ dialog: { name: "bundled-skills" } })}
        >
          📦 内置技能
        </button>
        <button type="button" className="toolbar-button danger" data-testid="session-delete" onClick={() => void deleteSelected(session)}>
          🗑️ {t("chat.delete")}
        </button>
      </div>
    </div>
  );
}
