// What the main area shows for each view id; an id it does not know (say, one stored by an older
// version) shows the chat rather than an empty area.
import { lazy, Suspense } from "react";
import { store, useAppState } from "../../store";
import { Logo } from "../../components/Logo";
import { app_version } from "../../hooks/useAppVersion";
import { ChatArea } from "../chat/ChatArea";
import { CapabilityPanel } from "../capabilities/CapabilityPanel";
import { SessionTimeline } from "../sessions/SessionTimeline";
import { HistoryView } from "../recent/HistoryView";
import { ProvidersView } from "../providers/ProvidersView";
import { CronView } from "../workspace/CronView";
import { OrchestratorPanel } from "../agents/OrchestratorPanel";
import { MemoryView } from "../memory/MemoryView";
import { TerminalView } from "../terminal/TerminalView";
import { TerminalManager } from "../terminal/TerminalManager";
import { SandboxView } from "../sandbox/SandboxView";
import { TaskChainView } from "../taskchain/TaskChainView";

// Loaded when first shown: most sessions never open them.
const SkillsPanel = lazy(() => import("../skills/SkillsPanel").then((module) => ({ default: module.SkillsPanel })));
const AgentManager = lazy(() => import("../agents/AgentManager").then((module) => ({ default: module.AgentManager })));

const toChat = () => store.set({ view: "chat" });

// "settings" and "about" have dialogs of their own; as views they hold only these placeholders.
function SettingsPlaceholder() {
  return (
    <div className="chat-placeholder" data-testid="view-settings">
      <div className="view-placeholder-icon">⚙️</div>
      <h2>设置</h2>
    </div>
  );
}

function AboutPlaceholder() {
  return (
    <div className="chat-placeholder" data-testid="view-about">
      <Logo size={64} />
      <h2>Orvane</h2>
      <p className="muted">版本 v{app_version}</p>
      <p className="muted">AI CLI 工具统一配置管理器</p>
    </div>
  );
}

function SkillsView() {
  const tool = useAppState("activeTool");
  return (
    <div className="skills-view" data-testid="view-skills">
      <Suspense fallback={<p className="muted skills-loading">加载中...</p>}>
        <SkillsPanel toolId={tool} onClose={toChat} />
      </Suspense>
    </div>
  );
}

export function MainContent() {
  const view = useAppState("view");
  if (view === "recent") return <HistoryView />;
  if (view === "settings") return <SettingsPlaceholder />;
  if (view === "about") return <AboutPlaceholder />;
  if (view === "providers") return <ProvidersView />;
  if (view === "cron") return <CronView />;
  if (view === "orchestrator") return <OrchestratorPanel />;
  if (view === "capabilities") return <CapabilityPanel />;
  if (view === "sessions") return <SessionTimeline />;
  if (view === "memory") return <MemoryView />;
  if (view === "taskchain") return <TaskChainView />;
  if (view === "skills") return <SkillsView />;
  if (view === "terminal") return <TerminalView />;
  if (view === "terminal-manager") return <TerminalManager />;
  if (view === "sandbox") return <SandboxView />;
  if (view === "agent-management")
    return (
      <Suspense fallback={<div className="pending-panel">加载中...</div>}>
        <AgentManager />
      </Suspense>
    );
  return <ChatArea />;
}
