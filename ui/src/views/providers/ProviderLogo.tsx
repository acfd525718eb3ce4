// A provider's mark: a drawn tile in the vendor's colour for the providers the program knows, else
// the row's own icon text.
import type { Provider } from "../../ipc/commands";

type Brand = { glyph: string; color: string };

const brands: Record<string, Brand> = {
  "olvu-api": { glyph: "oV", color: "#7c6cff" },
  deepseek: { glyph: "DS", color: "#4d6bfe" },
  zhipu: { glyph: "智", color: "#3859ff" },
  minimax: { glyph: "MM", color: "#f23f5d" },
  kimi: { glyph: "K", color: "#16191e" },
  siliconflow: { glyph: "SF", color: "#6e29f6" },
  qwen: { glyph: "通", color: "#615ced" },
  wenxin: { glyph: "文", color: "#2932e1" },
  hunyuan: { glyph: "混", color: "#0052d9" },
  stepfun: { glyph: "阶", color: "#005aff" },
  baidu: { glyph: "百", color: "#2932e1" },
  volcengine: { glyph: "火", color: "#1664ff" },
  openai: { glyph: "AI", color: "#10a37f" },
  anthropic: { glyph: "A", color: "#d97757" },
  google: { glyph: "G", color: "#4285f4" },
  mistral: { glyph: "M", color: "#fa520f" },
  groq: { glyph: "gq", color: "#f55036" },
  cohere: { glyph: "co", color: "#39594d" },
  openrouter: { glyph: "OR", color: "#6566f1" },
  ollama: { glyph: "ol", color: "#3b3b3b" },
  nvidia: { glyph: "NV", color: "#76b900" },
};

// The colour of a known provider, for its card's top border; none for the others.
export const brandColor = (providerId: string): string | undefined => brands[providerId]?.color;

export function ProviderLogo({ provider, size = 28 }: { provider: Pick<Provider, "id" | "icon" | "name">; size?: number }) {
  const brand = brands[provider.id];
  if (!brand)
    return (
      <span className="provider-emoji" style={{ fontSize: Math.round(size * 0.75) }} aria-hidden="true">
        {provider.icon || "🔌"}
      </span>
    );
  return (
    <svg className="provider-logo" width={size} height={size} viewBox="0 0 32 32" role="img" aria-label={provider.name}>
      <rect x="1" y="1" width="30" height="30" rx="8" fill={brand.color} />
      <text
        x="16"
        y="16.5"
        textAnchor="middle"
        dominantBaseline="central"
        fontSize={brand.glyph.length > 1 ? 12 : 15}
        fontWeight="700"
        fill="#fff"
      >
        {brand.glyph}
      </text>
    </svg>
  );
}
