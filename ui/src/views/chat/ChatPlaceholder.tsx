// Holds the chat's place until the chat view is connected: the selected session and the tool.
import { useAppState } from "../../store";
import { ToolIcon } from "../../components/ToolIcon";
import { useT } from "../../i18n/locale";

export function ChatPlaceholder() {
  const t = useT();
  const tools = useAppState("tools");
  const activeTool = useAppState("activeTool");
  const sessions = useAppState("sessions");
  const selected = useAppState("selectedSessionId");
  const session = sessions.find((entry) => entry.id === selected);
  const name = tools.find((tool) => tool.id === activeTool)?.name ?? activeTool;
  return (
    <div className="chat-placeholder" data-testid="chat-view">
      <ToolIcon toolId={activeTool} size={48} />
      <h2>{session?.title || t("common.newChat")}</h2>
      <p className="muted">{name}</p>
      <p className="muted small">{t("chat.empty")}</p>
    </div>
  );
}
