// The active tool's toolbar: its own buttons, then the editor, Git and the usage chip.
import { store, useAppState } from "../../store";
import { useSessionActions } from "../layout/useSessionActions";
import { toolbar_buttons } from "./chatRules";
import { openCodeEditor, openGitPanel } from "./codeEditor";
import { UsageChip } from "./usage/UsageLedger";

export function ChatToolbar({ toolId, toolName }: { toolId: string; toolName?: string }) {
  const view = useAppState("view");
  const { openQuickSwitch } = useSessionActions();
  const go = (target: string) => {
    if (target === "quick-switch") {
      openQuickSwitch();
      store.set({ view: "chat" });
    } else store.set({ view: target });
  };
  return (
    <div className="chat-toolbar" data-testid="chat-toolbar">
      {(toolbar_buttons[toolId] ?? []).map((entry) => (
        <button
          type="button"
          key={entry.target}
          className={`toolbar-button${entry.target === view ? " active" : ""}`}
          title={entry.tooltip}
          data-testid={`toolbar-${entry.target}`}
          onClick={() => go(entry.target)}
        >
          {entry.label}
        </button>
      ))}
      <button type="button" className="toolbar-button" onClick={() => openCodeEditor("", "html")}>
        💻 编辑器
      </button>
      <button type="button" className="toolbar-button" onClick={() => void openGitPanel()}>
        ⌥ Git
      </button>
      <UsageChip toolId={toolId} toolName={toolName ?? toolId} />
    </div>
  );
}
