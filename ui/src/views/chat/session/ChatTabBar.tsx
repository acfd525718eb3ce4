// The strip of chat and preview tabs above the chat.
import { useRef, useState } from "react";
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

  const commit = () => {
    if (!editing) return;
    setEditing(null);
    void renameTab(editing.id, editing.text);
  };

  return (
    <div className="chat-tabbar" data-testid="chat-tabbar">
      <div
        className="chat-tabs"
        ref={strip}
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
      <button className="chat-tab-new" title={t("chat.newTab")} data-testid="chat-tab-new" onClick={() => void newTab()}>
        <Icon name="plus" size={16} />
      </button>
    </div>
  );
}
