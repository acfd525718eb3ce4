// Each tool's mark: a drawn tile in the tool's colours, bundled with the page.
type Mark = { glyph: string; from: string; to: string };

const marks: Record<string, Mark> = {
  "claude-code": { glyph: "✳", from: "#e38b63", to: "#b6522f" },
  "claude-desktop": { glyph: "◐", from: "#d9a27b", to: "#9c5a37" },
  codex: { glyph: "</>", from: "#5c6bff", to: "#2c2f8f" },
  "gemini-cli": { glyph: "✦", from: "#4f8cff", to: "#9b5cff" },
  opencode: { glyph: "{ }", from: "#3b3f4a", to: "#15171c" },
  "deepseek-cli": { glyph: "◈", from: "#4b6bff", to: "#1d3bb8" },
  openclaw: { glyph: "⟡", from: "#ff6b6b", to: "#b3264a" },
  "rederi-agent": { glyph: "⌘", from: "#2fc7a2", to: "#137a6a" },
  "qoder-cli": { glyph: "Q", from: "#22c55e", to: "#0f7a3a" },
  "grok-build": { glyph: "ϟ", from: "#9aa0a6", to: "#2f3236" },
};

export function ToolIcon({ toolId, size = 22, title }: { toolId: string; size?: number; title?: string }) {
  const mark = marks[toolId] ?? { glyph: toolId.slice(0, 1).toUpperCase() || "?", from: "#5b5b6b", to: "#2a2a35" };
  const gradient = `tool-grad-${toolId.replace(/[^a-z0-9-]/gi, "")}`;
  return (
    <svg className="tool-icon" width={size} height={size} viewBox="0 0 32 32" role="img" aria-label={title ?? toolId}>
      {title ? <title>{title}</title> : null}
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor={mark.from} />
          <stop offset="1" stopColor={mark.to} />
        </linearGradient>
      </defs>
      <rect x="1" y="1" width="30" height="30" rx="8" fill={`url(#${gradient})`} />
      <text
        x="16"
        y="16.5"
        textAnchor="middle"
        dominantBaseline="central"
        fontSize={mark.glyph.length > 2 ? 10 : mark.glyph.length > 1 ? 12 : 16}
        fontWeight="700"
        fill="#fff"
      >
        {mark.glyph}
      </text>
    </svg>
  );
}
