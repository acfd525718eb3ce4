// What the main area shows for each view id. Views of modules not yet connected hold their place.
import { lazy, Suspense } from "react";
import { store, useAppState } from "../../store";
import { useT } from "../../i18n/locale";
import { Logo } from "../../components/Logo";
import { PendingPanel } from "../../components/PendingPanel";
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

// The modules behind these view ids, with the icon and title their place shows.
const pending_views: Record<string, { icon: string; title: string }> = {
};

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
  const t = useT();
  const view = useAppState("view");
  if (view === "chat") return <ChatArea />;
  if (view === "recent") return <HistoryView />;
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
  if (view === "settings")
    return (
      <div className="pending-panel" data-testid="view-settings">
        <div className="pending-icon">⚙️</div>
        <h2>设置</h2>
      </div>
    );
  if (view === "about")
    return (
      <div className="pending-panel" data-testid="view-about">
        <Logo size={64} />
        <h2>{t("app.name")}</h2>
        <p>
          {t("about.version")}
          {app_version}
        </p>
        <p className="muted">{t("app.tagline")}</p>
      </div>
    );
  const pending = pending_views[view];
  if (pending) return <PendingPanel icon={pending.icon} title={pending.title} onClose={toChat} testId={`view-${view}`} />;
  return null;
}
