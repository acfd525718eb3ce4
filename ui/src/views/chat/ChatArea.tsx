// The view "chat": the tab strip and the active tab below it.
import { useAppState } from "../../store";
import { ErrorBoundary } from "../../components/ErrorBoundary";
import { AgentChatView } from "../agents/AgentChatView";
import { ChatTabBar } from "./session/ChatTabBar";
import { ChatView } from "./ChatView";
import { PreviewPane } from "./session/PreviewPane";

export function ChatArea() {
  const tabs = useAppState("tabs");
  const activeTabId = useAppState("activeTabId");
  const agentChat = useAppState("agentChat");
  const active = tabs.find((tab) => tab.id === activeTabId) ?? tabs[0];
  if (agentChat)
    return (
      <ErrorBoundary>
        <AgentChatView key={agentChat.toolId} toolId={agentChat.toolId} firstMessage={agentChat.text || undefined} />
      </ErrorBoundary>
    );
  return (
    <div className="chat-area">
      <ChatTabBar />
      <div className="chat-body">
        {active?.kind === "preview" ? (
          <PreviewPane key={active.id} tab={active} />
        ) : (
          <ErrorBoundary>
            <ChatView />
          </ErrorBoundary>
        )}
      </div>
    </div>
  );
}
