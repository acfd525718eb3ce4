// The right panel: an overview of the tool and session, a glance over the session, and a message preview.
import { useEffect, useRef, useState, type RefObject } from "react";
import { store, useAppState, type RightPanelTab, type ViewMessage } from "../../store";
import { useT } from "../../i18n/locale";
import { ToolIcon } from "../../components/ToolIcon";
import { Icon } from "../../components/Icon";
import { Markdown } from "../../components/Markdown";
import { HtmlPreviewFrame } from "../../components/HtmlPreviewFrame";
import { capability_groups, capabilityCount } from "../../tools";
import { glanceOf, localDateTime, looksLikeHtml, summarySentence } from "./glance";
import { providerInUse } from "../providers/providerInUse";
import { useGlanceMessages } from "./useGlanceMessages";
import { ChatProviderSelect, useToolIsHere } from "../chat/ChatProviderPicker";
import "./right-panel.css";

const tabs: { id: RightPanelTab; key: string }[] = [
  { id: "overview", key: "rightPanel.overview" },
  { id: "glance", key: "rightPanel.glance" },
  { id: "preview", key: "rightPanel.preview" },
];

// Where the window is too narrow for the chat beside it, the open panel lies over the content
// (right-panel.css): then Escape, and a press on the content beside it, fold it, as a drawer folds.
// Beside the content it stays until its own button folds it.
// The layers that lie above the content and take its presses and Escape: dialogs, and views
// shown as an overlay.
const dialog_layers = '.modal-mask, .overlay, [role="dialog"]';

function useFoldWhenOverlaying(aside: RefObject<HTMLElement | null>, open: boolean) {
  useEffect(() => {
    if (!open) return;
    const fold = () => store.set({ rightPanel: { ...store.get().rightPanel, open: false } });
    const overlaying = () => {
      const panel = aside.current?.getBoundingClientRect();
      const content = document.querySelector(".layout-content")?.getBoundingClientRect();
      return Boolean(panel && content && panel.width > 0 && panel.left < content.right - 1);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      // A dialog above takes Escape first.
      if (event.key !== "Escape" || event.defaultPrevented || document.querySelector(dialog_layers) || !overlaying()) return;
      fold();
    };
    // A press in a dialog or a view lying over the content (the permission prompt lies inside the
    // chat) is that layer's, not one beside the panel.
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (!target || aside.current?.contains(target) || !document.querySelector(".layout-content")?.contains(target)) return;
      if (target.closest?.(dialog_layers)) return;
      if (overlaying()) fold();
    };
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("pointerdown", onPointerDown, true);
    return () => {
      document.removeEventListener("keydown", onKeyDown);
      document.removeEventListener("pointerdown", onPointerDown, true);
    };
  }, [aside, open]);
}

export function RightPanel() {
  const t = useT();
  const panel = useAppState("rightPanel");
  const aside = useRef<HTMLElement>(null);
  useFoldWhenOverlaying(aside, panel.open);
  if (!panel.open)
    return (
      <aside className="right-rail" data-testid="right-rail">
        <button
          className="icon-button"
          title={t("rightPanel.expand")}
          data-testid="right-panel-open"
          onClick={() => store.set({ rightPanel: { ...panel, open: true } })}
        >
          <Icon name="chevronLeft" size={16} />
        </button>
      </aside>
    );
  return (
    <aside className="right-panel" data-testid="right-panel" ref={aside}>
      <div className="right-panel-tabs">
        {tabs.map((tab) => (
          <button
            key={tab.id}
            className={panel.tab === tab.id ? "segment active" : "segment"}
            data-testid={`right-tab-${tab.id}`}
            onClick={() => store.set({ rightPanel: { ...panel, tab: tab.id } })}
          >
            {t(tab.key)}
          </button>
        ))}
        <button
          className="icon-button"
          title={t("rightPanel.collapse")}
          data-testid="right-panel-close"
          onClick={() => store.set({ rightPanel: { ...panel, open: false } })}
        >
          <Icon name="chevronRight" size={16} />
        </button>
      </div>
      <div className="right-panel-body">
        {panel.tab === "overview" ? <Overview /> : panel.tab === "glance" ? <GlanceTab /> : <PreviewTab message={panel.message} />}
      </div>
    </aside>
  );
}

function useCurrent() {
  const tools = useAppState("tools");
  const providers = useAppState("providers");
  const rows = useAppState("detectionRows");
  const activeTool = useAppState("activeTool");
  const sessions = useAppState("sessions");
  const selectedId = useAppState("selectedSessionId");
  const tool = tools.find((entry) => entry.id === activeTool);
  // The one the chat answers with: without an active one, the first enabled one with a key.
  const provider = providerInUse(tool, providers);
  return {
    activeTool,
    tool,
    provider,
    row: rows.find((entry) => entry.tool_id === activeTool),
    session: sessions.find((entry) => entry.id === selectedId),
  };
}

function Overview() {
  const t = useT();
  const { activeTool, tool, provider, row, session } = useCurrent();
  const here = useToolIsHere(activeTool);
  const hasKey = Boolean(provider?.api_key);
  const lastActive = localDateTime(session?.updated_at);
  const group = capability_groups[activeTool];
  const count = capabilityCount(activeTool);
  return (
    <div className="cards" data-testid="right-overview">
      <section className="card">
        <h4>{t("rightPanel.currentTool")}</h4>
        {tool ? (
          <div className="card-row">
            <ToolIcon toolId={tool.id} size={20} />
            <strong>{tool.name}</strong>
          </div>
        ) : (
          <div>—</div>
        )}
      </section>
      <section className="card">
        <h4>{t("rightPanel.activeProvider")}</h4>
        <div className="card-row">
          {here ? (
            <strong>{provider?.name ?? t("provider.none")}</strong>
          ) : (
            <ChatProviderSelect toolId={activeTool} testId="right-provider-select" />
          )}
          <span className={hasKey ? "key-dot set" : "key-dot"} />
          <span className="muted small">{hasKey ? t("provider.keySet") : t("provider.keyMissing")}</span>
        </div>
        {row?.config_dir ? <div className="mono small muted">{row.config_dir}</div> : null}
      </section>
      <section className="card">
        <h4>{t("rightPanel.currentSession")}</h4>
        <dl className="facts">
          <dt>{t("rightPanel.title")}</dt>
          <dd>{session?.title || t("common.newChat")}</dd>
          <dt>{t("rightPanel.messageCount")}</dt>
          <dd>{session?.message_count ?? 0}</dd>
          <dt>{t("rightPanel.lastActive")}</dt>
          <dd>{lastActive}</dd>
        </dl>
      </section>
      <section className="card">
        <h4>{t("rightPanel.summary")}</h4>
        <p className="summary" data-testid="right-summary">
          {summarySentence({
            toolName: tool?.name,
            providerName: provider?.name,
            hasKey,
            title: session?.title,
            messageCount: session?.message_count ?? 0,
            lastActive,
            capabilityCount: count,
          })}
        </p>
      </section>
      <section className="card">
        <h4>
          {t("rightPanel.capabilities")}（{count}）
        </h4>
        {group ? (
          <div>
            <div className="muted small">{group.group}</div>
            <ul className="capabilities">
              {group.items.map((item) => (
                <li key={item.label}>
                  <span>{item.label}</span>
                  <span className="muted small">{item.description}</span>
                </li>
              ))}
            </ul>
          </div>
        ) : (
          <p className="muted">{t("rightPanel.noCapabilities")}</p>
        )}
      </section>
    </div>
  );
}

function GlanceTab() {
  const t = useT();
  const { session } = useCurrent();
  const { messages, loading } = useGlanceMessages(session?.id ?? null, session?.message_count ?? 0, true);
  if (!session) return <p className="muted center">{t("rightPanel.noSession")}</p>;
  if (loading) return <p className="muted center">{t("rightPanel.loading")}</p>;
  if (!messages.length) return <p className="muted center">{t("rightPanel.empty")}</p>;
  const glance = glanceOf(messages);
  return (
    <div className="cards" data-testid="right-glance">
      <section className="card">
        <h4>{t("rightPanel.rounds")}</h4>
        <div className="stats">
          {[
            ["rightPanel.questions", glance.questions],
            ["rightPanel.answers", glance.answers],
            ["rightPanel.codeBlocks", glance.codeBlocks],
            ["rightPanel.attachments", glance.attachments],
          ].map(([key, value]) => (
            <div key={key} className="stat">
              <div className="stat-value">{value}</div>
              <div className="muted small">{t(String(key))}</div>
            </div>
          ))}
        </div>
      </section>
      <section className="card">
        <h4>{t("rightPanel.requests")}</h4>
        <ul className="requests">
          {glance.requests.map((request, index) => (
            <li key={index}>
              <span className="muted small">{localDateTime(request.timestamp)}</span>
              <span>{request.text}</span>
            </li>
          ))}
        </ul>
      </section>
      <section className="card">
        <h4>{t("rightPanel.progress")}</h4>
        <p className="summary">{glance.progress || "—"}</p>
      </section>
    </div>
  );
}

const file_icons = { image: "🖼", text: "📄", binary: "📎" } as const;

function PreviewTab({ message }: { message: ViewMessage | null }) {
  const t = useT();
  const [mode, setMode] = useState<"markdown" | "html">("markdown");
  if (!message)
    return (
      <div className="preview-empty" data-testid="right-preview-empty">
        <div className="preview-empty-icon">👁</div>
        <p className="muted">{t("rightPanel.previewEmpty")}</p>
      </div>
    );
  const role =
    message.role === "assistant" ? t("rightPanel.roleAssistant") : message.role === "user" ? t("rightPanel.roleUser") : t("rightPanel.roleSystem");
  const html = looksLikeHtml(message.content);
  return (
    <div className="message-preview" data-testid="right-preview">
      <div className="card-row">
        <strong>{role}</strong>
        <span className="muted small">{localDateTime(message.timestamp)}</span>
        {html ? (
          <span className="segments">
            <button className={mode === "markdown" ? "segment active" : "segment"} onClick={() => setMode("markdown")}>
              Markdown
            </button>
            <button className={mode === "html" ? "segment active" : "segment"} onClick={() => setMode("html")}>
              HTML
            </button>
          </span>
        ) : null}
      </div>
      {message.files?.length ? (
        <ul className="attachments">
          {message.files.map((file, index) => (
            <li key={index}>
              <span>{file_icons[file.kind] ?? "📎"}</span>
              <span>{file.name}</span>
              {file.chars !== undefined ? (
                <span className="muted small">
                  {file.chars}
                  {t("rightPanel.chars")}
                </span>
              ) : null}
              {file.truncated ? <span className="tag">{t("rightPanel.truncated")}</span> : null}
            </li>
          ))}
        </ul>
      ) : null}
      {html && mode === "html" ? (
        <HtmlPreviewFrame className="html-frame" title="HTML" html={message.content} testId="right-preview-html" />
      ) : (
        <Markdown text={message.content} />
      )}
    </div>
  );
}
