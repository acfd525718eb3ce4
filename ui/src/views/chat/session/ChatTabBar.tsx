// The strip of chat and preview tabs above the chat. The active tab is scrolled into view, and a
// strip wider than its room shows a fading edge and an arrow on each side that has more tabs.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useAppState } from "../../../store";
import { Icon } from "../../../components/Icon";
import { useT } from "../../../i18n/locale";
import { useSessionActions } from "../../layout/useSessionActions";

export function ChatTabBar() {
  const t = useT();
  const tabs = useAppState("tabs");
  const activeTabId = useAppState("activeTabId");
  const { switchTab, closeChatTab, newTab, renameTab } = useSessionActions();
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const strip = useRef<HTMLDivElement>(null);
  const closable = tabs.length > 1;
  const [more, setMore] = useState({ left: false, right: false });

  const measure = useCallback(() => {
    const box = strip.current;
    if (!box) return;
    const left = box.scrollLeft > 0;
    const right = box.scrollLeft + box.clientWidth < box.scrollWidth - 1;
    setMore((current) => (current.left === left && current.right === right ? current : { left, right }));
  }, []);

  // A tab opened, chosen or renamed while the strip is full is brought into view.
  useLayoutEffect(() => {
    const box = strip.current;
    const tab = box?.querySelector<HTMLElement>(`[data-tab-id="${activeTabId}"]`);
    if (box && tab) {
      const room = box.getBoundingClientRect();
      const place = tab.getBoundingClientRect();
      if (place.left < room.left) box.scrollLeft -= room.left - place.left;
      else if (place.right > room.right) box.scrollLeft += place.right - room.right;
    }
    measure();
  }, [activeTabId, tabs, measure]);

  useEffect(() => {
    const box = strip.current;
    if (!box || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    return () => observer.disconnect();
  }, [measure]);

  const scrollBy = (direction: -1 | 1) => {
    const box = strip.current;
    if (box) box.scrollBy({ left: direction * Math.max(120, box.clientWidth * 0.6), behavior: "smooth" });
  };

  const commit = () => {
    if (!editing) return;
    setEditing(null);
    void renameTab(editing.id, editing.text);
  };

  return (
    <div className="chat-tabbar" data-testid="chat-tabbar">
      {more.left ? (
        <button className="chat-tabs-arrow" title="向左滚动标签" data-testid="chat-tabs-left" onClick={() => scrollBy(-1)}>
          ‹
        </button>
      ) : null}
      <div
        className={["chat-tabs", more.left ? "more-left" : "", more.right ? "more-right" : ""].filter(Boolean).join(" ")}
        ref={strip}
        onScroll={measure}
        onWheel={(event) => {
          if (strip.current && Math.abs(event.deltaY) > Math.abs(event.deltaX)) strip.current.scrollLeft += event.deltaY;
        }}
      >
        {tabs.map((tab) => (
          <div
            key={tab.id}
            className={tab.id === activeTabId ? "chat-tab active" : "chat-tab"}
            data-testid="chat-tab"
            data-tab-id={tab.id}
            data-kind={tab.kind ?? "chat"}
            onClick={() => switchTab(tab.id)}
            onMouseDown={(event) => event.button === 1 && event.preventDefault()}
            onAuxClick={(event) => {
              if (event.button === 1 && closable) closeChatTab(tab.id);
            }}
          >
            <span className="chat-tab-dot" />
            {tab.kind === "preview" ? (
              <span className="chat-tab-globe">
                <Icon name="globe" size={13} />
              </span>
            ) : null}
            {editing?.id === tab.id ? (
              <input
                className="chat-tab-input"
                autoFocus
                value={editing.text}
                data-testid="chat-tab-rename"
                onClick={(event) => event.stopPropagation()}
                onChange={(event) => setEditing({ id: tab.id, text: event.target.value })}
                onBlur={commit}
                onKeyDown={(event) => {
                  if (event.key === "Enter") commit();
                  if (event.key === "Escape") setEditing(null);
                }}
              />
            ) : (
              <span className="chat-tab-title" title={tab.title} onDoubleClick={() => setEditing({ id: tab.id, text: tab.title })}>
                {tab.title}
              </span>
            )}
            {closable ? (
              <button
                className="chat-tab-close"
                title={t("chat.closeTab")}
                data-testid="chat-tab-close"
                onClick={(event) => {
                  event.stopPropagation();
                  closeChatTab(tab.id);
                }}
              >
                <Icon name="close" size={12} />
              </button>
            ) : null}
          </div>
        ))}
      </div>
      {more.right ? (
        <button className="chat-tabs-arrow" title="向右滚动标签" data-testid="chat-tabs-right" onClick={() => scrollBy(1)}>
          ›
        </button>
      ) : null}
      <button className="chat-tab-new" title={t("chat.newTab")} data-testid="chat-tab-new" onClick={() => void newTab()}>
        <Icon name="plus" size={16} />
      </button>
    </div>
  );
}
