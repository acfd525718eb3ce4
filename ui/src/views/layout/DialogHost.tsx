// The dialogs the layout opens. Modules not yet connected show their place; closing About without
// the agreement opens the risk dialog.
import type { ReactElement } from "react";
import { store, useAppState, type DialogName } from "../../store";
import { Modal } from "../../components/Modal";
import { PendingPanel } from "../../components/PendingPanel";
import { riskAgreed } from "../../storage";
import { QuickConfigDialog } from "../providers/QuickConfigDialog";
import { QuickSwitchDialog } from "../providers/QuickSwitchDialog";
import { McpDialog } from "../mcp/McpDialog";
import { GitPanel } from "../workspace/GitPanel";
import { DataDialog } from "../data/DataDialog";
import { CodeEditorDialog, type EditorRequest } from "../editor/CodeEditorDialog";
import { SkillsPanel } from "../skills/SkillsPanel";
import { BundledSkillsDialog } from "../skills/BundledSkillsDialog";
import { VersionDialog } from "../settings/VersionDialog";
import { AccountDialog, LoginDialog } from "../settings/AccountDialogs";
import { AboutDialog, CacheDialog, DonateDialog, FeedbackDialog, GuideDialog, ThemeDialog } from "../settings/InfoDialogs";
import "../settings/settings.css";
import type { QuickConfigEntry } from "./useSessionActions";

const titles: Record<DialogName, { icon: string; title: string }> = {
  "quick-config": { icon: "⚙️", title: "一键配置" },
  "quick-switch": { icon: "🔀", title: "一键切换" },
  mcp: { icon: "🔌", title: "MCP 管理" },
  skills: { icon: "🧩", title: "技能市场" },
  "bundled-skills": { icon: "📦", title: "内置技能" },
  data: { icon: "🗄️", title: "数据管理" },
  theme: { icon: "🎨", title: "外观" },
  version: { icon: "🔄", title: "版本与更新" },
  feedback: { icon: "✉️", title: "反馈" },
  about: { icon: "ℹ️", title: "关于" },
  guide: { icon: "📖", title: "使用说明" },
  "clear-cache": { icon: "🧹", title: "清除缓存" },
  donate: { icon: "❤️", title: "捐赠" },
  login: { icon: "👤", title: "登录" },
  account: { icon: "👤", title: "账号" },
  git: { icon: "⌥", title: "Git" },
  "code-editor": { icon: "💻", title: "编辑器" },
};

// The settings group's dialogs that need nothing but their closing.
const settings_dialogs: Partial<Record<DialogName, (props: { onClose: () => void }) => ReactElement>> = {
  theme: ThemeDialog,
  about: AboutDialog,
  guide: GuideDialog,
  donate: DonateDialog,
  feedback: FeedbackDialog,
  "clear-cache": CacheDialog,
  login: LoginDialog,
  account: AccountDialog,
};

export function DialogHost() {
  const dialog = useAppState("dialog");
  const activeTool = useAppState("activeTool");
  const close = () => {
    store.set({ dialog: null });
    if (dialog?.name === "about" && !riskAgreed()) store.set({ riskOpen: true });
  };
  // The quick configuration and quick switch stay mounted while closed: they keep what they fetched
  // and chose for their next opening.
  const own =
    dialog?.name === "quick-config" || dialog?.name === "quick-switch" || dialog?.name === "git" || dialog?.name === "data" || dialog?.name === "code-editor" ||
    dialog?.name === "mcp" || dialog?.name === "skills" || dialog?.name === "bundled-skills" || dialog?.name === "version" ||
    (dialog !== null && dialog.name in settings_dialogs);
  const Settings = dialog ? settings_dialogs[dialog.name] : undefined;
  const pending = dialog && !own ? titles[dialog.name] : null;
  return (
    <>
      <QuickConfigDialog
        open={dialog?.name === "quick-config"}
        entries={dialog?.name === "quick-config" ? (dialog.data as Record<string, QuickConfigEntry> | undefined) : undefined}
        onClose={close}
      />
      <QuickSwitchDialog
        open={dialog?.name === "quick-switch"}
        selections={dialog?.name === "quick-switch" ? (dialog.data as Record<string, string> | undefined) : undefined}
        onClose={close}
      />
      {dialog?.name === "code-editor" ? <CodeEditorDialog request={dialog.data as EditorRequest | undefined} onClose={close} /> : null}
      {dialog?.name === "git" ? (
        <GitPanel
          key={String(dialog.data)}
          folder={String(dialog.data ?? "")}
          onClose={close}
          // The panel reloads on the new workspace folder a moment after it changes.
          onFolderChange={(folder) => setTimeout(() => store.set({ dialog: { name: "git", data: folder } }), 100)}
        />
      ) : null}
      {dialog?.name === "data" ? <DataDialog onClose={close} /> : null}
      {dialog?.name === "mcp" ? <McpDialog onClose={close} /> : null}
      {dialog?.name === "version" ? <VersionDialog check={dialog.data === "check"} onClose={close} /> : null}
      {Settings ? <Settings onClose={close} /> : null}
      {dialog?.name === "skills" ? (
        // A click outside only closes the modal; its own close button also returns to the chat.
        <Modal onDismiss={close} className="skills-modal" testId="dialog-skills">
          <SkillsPanel
            toolId={activeTool}
            onClose={() => {
              close();
              store.set({ view: "chat" });
            }}
          />
        </Modal>
      ) : null}
      {dialog?.name === "bundled-skills" ? <BundledSkillsDialog toolId={activeTool} onClose={close} /> : null}
      {dialog && pending ? (
        <Modal onDismiss={close} className="pending-dialog" testId={`dialog-${dialog.name}`}>
          <button className="icon-button modal-close" title="关闭" onClick={close}>
            ×
          </button>
          <PendingPanel icon={pending.icon} title={pending.title} />
        </Modal>
      ) : null}
    </>
  );
}
