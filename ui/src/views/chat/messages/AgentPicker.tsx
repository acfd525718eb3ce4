// The agent picker message: a card for every other tool's own CLI, and the built-in chat instead.
import { ToolIcon } from "../../../components/ToolIcon";
import { picker_cards } from "../chatRules";

type Props = { activeTool: string; onCard: (toolId: string) => void; onBuiltIn: () => void };

export function AgentPicker({ activeTool, onCard, onBuiltIn }: Props) {
  return (
    <div className="agent-picker" data-testid="agent-picker">
      <h4>选择 Agent 来执行任务</h4>
      <p className="muted small">以下 Agent 使用其自己的 skills、memory 和 system prompt，能力更强更专精：</p>
      {picker_cards
        .filter((card) => card.toolId !== activeTool)
        .map((card) => (
          <button type="button" key={card.toolId} className="agent-card" data-testid={`agent-card-${card.toolId}`} onClick={() => onCard(card.toolId)}>
            <ToolIcon toolId={card.toolId} size={26} />
            <span className="agent-card-text">
              <strong>{card.name}</strong>
              <span className="muted small">{card.description}</span>
            </span>
            <span>→</span>
          </button>
        ))}
      <button type="button" className="link-button" data-testid="agent-builtin" onClick={onBuiltIn}>
        使用 Orvane 内置对话（不使用 Agent CLI）
      </button>
    </div>
  );
}
