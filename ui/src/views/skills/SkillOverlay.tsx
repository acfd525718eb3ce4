// The skill overlay window's page: the recent skill invocations, newest first, updated live; entries
// of the running chat are marked until it finishes.
import { useEffect, useRef, useState } from "react";
import { command } from "../../ipc/commands";
import { useEvent } from "../../hooks/useEvent";
import { closeCurrentWindow } from "../../hooks/useShell";
import { currentWindow } from "../../ipc/facilities";
import { addInvoke, relativeTime, toolTag, type SkillInvoke } from "./skillsRules";
import "./skills.css";

export function SkillOverlay() {
  const [entries, setEntries] = useState<SkillInvoke[]>([]);
  const [active, setActive] = useState<Set<number>>(new Set());
  const list = useRef<HTMLUListElement>(null);

  useEffect(() => {
    void currentWindow().setFocus().catch(() => undefined);
    void (async () => {
      try {
        setEntries(await command<SkillInvoke[]>("get_recent_skill_invokes", { limit: 50 }));
        const removed = await command<number>("dedup_skill_invoke_log_all");
        if (removed > 0) setEntries(await command<SkillInvoke[]>("get_recent_skill_invokes", { limit: 50 }));
      } catch (error) {
        console.error("skill overlay", error);
      }
    })();
  }, []);

  useEvent<SkillInvoke>("skill-invoked", (payload) => {
    if (!payload || typeof payload.id !== "number") return;
    setEntries((current) => addInvoke(current, payload));
    setActive((current) => new Set(current).add(payload.id));
  });
  useEvent("chat-finished", () => setActive(new Set()));

  useEffect(() => {
    list.current?.scrollTo?.({ top: 0 });
  }, [entries.length]);

  const now = new Date();
  return (
    <div className="skill-overlay" data-testid="skill-overlay">
      <div
        className="skill-overlay-header"
        onMouseDown={(event) => {
          if (event.button !== 0 || (event.target as HTMLElement).closest("button")) return;
          void currentWindow().startDragging().catch(() => undefined);
        }}
      >
        <span>技能调用记录</span>
        <button className="icon-button" title="关闭" onClick={() => void closeCurrentWindow().catch(() => window.close())}>
          ×
        </button>
      </div>
      {entries.length === 0 ? (
        <p className="muted center small">暂无调用记录</p>
      ) : (
        <ul className="skill-overlay-list" ref={list}>
          {entries.map((entry) => {
            const tag = toolTag(entry.tool_id);
            return (
              <li key={entry.id} className={`skill-overlay-entry ${active.has(entry.id) ? "active" : ""}`} data-testid="overlay-entry">
                <span className="skill-overlay-tag" style={{ color: tag.color, borderColor: tag.color }}>
                  {tag.label}
                </span>
                <span className="muted small">{relativeTime(entry.created_at, now)}</span>
                {active.has(entry.id) ? <span>⚡</span> : null}
                <span className="skill-overlay-name">{entry.skill_name || entry.skill_slug}</span>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
