// The view "recent": every session of the active tool, to open, rename or delete.
import { useEffect } from "react";
import { store, useAppState } from "../../store";
import { useT } from "../../i18n/locale";
import { localDateTime } from "../right-panel/glance";
import { useSessionActions } from "../layout/useSessionActions";

export function HistoryView() {
  const t = useT();
  const sessions = useAppState("sessions");
  const selected = useAppState("selectedSessionId");
  const { loadSessions, selectSession, renameSession, deleteSession } = useSessionActions();
  const activeTool = useAppState("activeTool");
  // Chatting changes a session's title, count and time without reloading the list: read it afresh.
  useEffect(() => {
    void loadSessions(activeTool);
  }, [activeTool, loadSessions]);
  return (
    <div className="history" data-testid="history-view">
      <h2>{t("chat.historyTitle")}</h2>
      {!sessions.length ? (
        <p className="muted">{t("chat.historyEmpty")}</p>
      ) : (
        <ul className="history-list">
          {sessions.map((session) => (
            <li
              key={session.id}
              className={session.id === selected ? "history-card selected" : "history-card"}
              data-testid="history-card"
              onClick={() => {
                selectSession(session.id);
                store.set({ view: "chat" });
              }}
            >
              <div className="history-main">
                <div className="history-title">{session.title || t("common.newChat")}</div>
                <div className="muted small">
                  {session.message_count ? `${session.message_count}${t("common.messages")}` : t("common.emptyChat")} ·{" "}
                  {localDateTime(session.updated_at)}
                </div>
              </div>
              <div className="history-actions">
                <button
                  className="icon-button"
                  title={t("chat.rename")}
                  onClick={(event) => {
                    event.stopPropagation();
                    const title = window.prompt(t("confirm.newName"), session.title);
                    if (title !== null) void renameSession(session.id, title);
                  }}
                >
                  ✏️
                </button>
                <button
                  className="icon-button"
                  title={t("chat.delete")}
                  onClick={(event) => {
                    event.stopPropagation();
                    if (window.confirm(t("confirm.deleteChat"))) void deleteSession(session.id);
                  }}
                >
                  🗑️
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
