// The dialogs the layout opens; closing About without the agreement opens the risk dialog.
import type { ReactElement } from "react";
import { store, useAppState, type DialogName } from "../../store";
import { Modal } from "../../components/Modal";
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
  const Settings = dialog ? settings_dialogs[dialog.name] : undefined;
  return (
    <>
      {/* The quick configuration and quick switch stay mounted while closed: they keep what they
          fetched and chose for their next opening. */}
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
    </>
  );
}
