// The session replay: the recorded sessions, and the events of the chosen one in file order.
import { useCallback, useEffect, useState } from "react";
import { store } from "../../store";
import { useT } from "../../i18n/locale";
import { command } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { eventSummary, localStamp, localTime, type SessionEvent } from "./timeline";
import "./sessions.css";

const toChat = () => store.set({ view: "chat" });

export function SessionTimeline() {
  const t = useT();
  const [sessions, setSessions] = useState<[string, number][]>([]);
  const [selected, setSelected] = useState<string>("");
  const [events, setEvents] = useState<SessionEvent[] | null>([]);

  const loadSessions = useCallback(() => {
    command<[string, number][]>("list_sessions").then(
      (list) => {
        setSessions(list);
        setSelected((current) => current || list[0]?.[0] || "");
      },
      (failure) => console.error("list_sessions failed", errorText(failure)),
    );
  }, []);
  const loadEvents = useCallback((sessionId: string) => {
    if (!sessionId) return setEvents([]);
    setEvents(null);
    command<SessionEvent[]>("replay_session_events", { sessionId }).then(setEvents, () => setEvents([]));
  }, []);

  useEffect(loadSessions, [loadSessions]);
  useEffect(() => loadEvents(selected), [selected, loadEvents]);

  const words = { succeeded: t("replay.succeeded"), failed: t("replay.failed") };
  return (
    <div className="session-timeline" data-testid="view-sessions">
      <header className="timeline-header">
        <h2>⏱ {t("replay.title")}</h2>
        <button className="icon-button" title={t("replay.close")} data-testid="sessions-close" onClick={toChat}>
          ✕
        </button>
      </header>
      <div className="timeline-controls">
        {sessions.length ? (
          <select className="text-input" data-testid="session-select" value={selected} onChange={(event) => setSelected(event.target.value)}>
            {sessions.map(([id, seconds]) => (
              <option key={id} value={id}>
                {id} · {localTime(seconds)}
              </option>
            ))}
          </select>
        ) : (
          <span className="muted">{t("replay.noSessions")}</span>
        )}
        <button
          className="button"
          data-testid="sessions-refresh"
          onClick={() => {
            loadSessions();
            loadEvents(selected);
          }}
        >
          {t("replay.refresh")}
        </button>
      </div>
      {events === null ? (
        <p className="muted">{t("app.loading")}</p>
      ) : !events.length ? (
        <p className="muted">{t("replay.noEvents")}</p>
      ) : (
        <ol className="timeline-events">
          {events.map((event, index) => (
            <li key={index} className={`st-event st-event-${event.kind ?? ""}`} data-testid="session-event">
              <span className="st-kind">{event.kind}</span>
              <span className="st-time muted small">{localStamp(event.ts)}</span>
              <span className="st-summary">{eventSummary(event, words)}</span>
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}
