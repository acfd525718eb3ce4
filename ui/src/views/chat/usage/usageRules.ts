// Token usage as the chat shows it: compact counts, the price table, costs in yuan and dollars, and
// the geometry of the ledger's seven-day chart.
type PriceEntry = { model: string; provider: string; usdIn: number; usdOut: number; cnyIn?: number; cnyOut?: number };

const p = (model: string, provider: string, usdIn: number, usdOut: number, cnyIn?: number, cnyOut?: number): PriceEntry => ({
  model, provider, usdIn, usdOut, cnyIn, cnyOut,
});

export const price_table: PriceEntry[] = [
  p("claude-3-5-sonnet", "Anthropic", 3, 15), p("claude-3-5-haiku", "Anthropic", 1, 5), p("claude-3-opus", "Anthropic", 15, 75),
  p("claude-3-sonnet", "Anthropic", 3, 15), p("claude-3-haiku", "Anthropic", 0.25, 1.25), p("claude-2.1", "Anthropic", 8, 24),
  p("claude-2.0", "Anthropic", 8, 24), p("claude-instant", "Anthropic", 1.63, 5.51), p("gpt-4o", "OpenAI", 2.5, 10),
  p("gpt-4o-mini", "OpenAI", 0.15, 0.6), p("gpt-4-turbo", "OpenAI", 10, 30), p("gpt-4", "OpenAI", 30, 60),
  p("gpt-3.5-turbo", "OpenAI", 0.5, 1.5), p("deepseek-chat", "DeepSeek", 0.27, 1.1, 0.001, 0.004),
  p("deepseek-reasoner", "DeepSeek", 0.55, 2.19, 0.002, 0.008), p("deepseek-coder", "DeepSeek", 0.14, 0.28, 0.001, 0.002),
  p("qwen-turbo", "阿里云", 0.05, 0.05, 0.0005, 0.002), p("qwen-plus", "阿里云", 0.4, 1.2, 0.002, 0.008),
  p("qwen-max", "阿里云", 1.2, 3.6, 0.004, 0.012), p("qwen-long", "阿里云", 0.2, 0.2, 0.001, 0.001),
  p("qwen2-72b", "阿里云", 0.9, 0.9, 0.004, 0.004), p("doubao-1-5-pro", "字节跳动", 0.8, 2, 0.008, 0.008),
  p("doubao-1-5-lite", "字节跳动", 0.08, 0.08, 0.0003, 0.0003), p("doubao-seed-evolving", "字节跳动", 0.3, 0.9, 0.002, 0.006),
  p("doubao-seed", "字节跳动", 0.3, 0.9, 0.002, 0.006), p("doubao", "字节跳动", 0.3, 0.9, 0.002, 0.006),
  p("ernie-4", "百度", 0.12, 0.12, 0.012, 0.012), p("ernie-3.5", "百度", 0.04, 0.04, 0.004, 0.004),
  p("ernie-speed", "百度", 0.01, 0.01, 0.001, 0.001), p("glm-4", "智谱AI", 0.1, 0.1, 0.001, 0.001),
  p("glm-4-air", "智谱AI", 0.05, 0.05, 0.0005, 0.0005), p("glm-4-flash", "智谱AI", 0.01, 0.01, 0.0001, 0.0001),
  p("yi-lightning", "零一万物", 0.04, 0.04, 0.0005, 0.0005), p("yi-large", "零一万物", 0.23, 0.23, 0.003, 0.003),
  p("moonshot-v1", "月之暗面", 0.12, 0.12, 0.001, 0.001), p("moonshot-v1-8k", "月之暗面", 0.012, 0.012, 0.00012, 0.00012),
  p("hunyuan", "腾讯", 0.05, 0.05, 0.0005, 0.002), p("hunyuan-turbo", "腾讯", 0.15, 0.15, 0.0015, 0.0015),
  p("spark-4", "讯飞", 0.1, 0.1, 0.001, 0.001), p("spark-3", "讯飞", 0.03, 0.03, 0.0003, 0.0003),
  p("gemini-2", "Google", 0.1, 0.4), p("gemini-pro", "Google", 1.25, 5), p("gemini-flash", "Google", 0.075, 0.3),
  p("olvu", "olVu API", 0.5, 1, 0.002, 0.004),
];

export function compact(count: number): string {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(2)}M`;
  if (count >= 1000) return `${(count / 1000).toFixed(1)}k`;
  return String(count);
}

export function priceEntry(modelId: string): PriceEntry | undefined {
  const id = modelId.toLowerCase();
  if (id.startsWith("ep-m-")) return price_table.find((entry) => entry.model === "doubao");
  let best: PriceEntry | undefined;
  for (const entry of price_table) if (id.includes(entry.model) && (!best || entry.model.length > best.model.length)) best = entry;
  return best;
}

export type ProviderPrices = { input: number | null; output: number | null };
export type Cost = { cny: number; usd: number };

export function costOf(input: number, output: number, model: string, prices?: ProviderPrices | null): Cost {
  if (prices && prices.input !== null && prices.output !== null) {
    const cny = (input / 10000) * prices.input + (output / 10000) * prices.output;
    return { cny, usd: cny / 7.2 };
  }
  const entry = priceEntry(model);
  if (!entry) return { cny: 0, usd: 0 };
  if (entry.cnyIn !== undefined && entry.cnyOut !== undefined) {
    const cny = (input / 1000) * entry.cnyIn + (output / 1000) * entry.cnyOut;
    return { cny, usd: cny / 7.2 };
  }
  const usd = (input / 1_000_000) * entry.usdIn + (output / 1_000_000) * entry.usdOut;
  return { cny: usd * 7.2, usd };
}

export function costText({ cny, usd }: Cost): string {
  if (cny === 0 && usd === 0) return "—";
  if (cny >= 0.001) return `¥${cny.toFixed(4)}`;
  if (usd < 0.01) return "<$0.01";
  return `$${usd.toFixed(4)}`;
}

export const yuanText = (cny: number) => (cny === 0 ? "—" : cny < 0.001 ? "<¥0.001" : `¥${cny.toFixed(4)}`);
export const dollarText = (usd: number) => (usd < 0.01 ? "<$0.01" : `$${usd.toFixed(4)}`);

export type DayRow = [string, number, number];
export type ChartDay = {
  date: string;
  label: string;
  used: boolean; // a row exists for the day: it has bars and a cost dot
  inputBar: { x: number; y: number; width: number; height: number };
  outputBar: { x: number; y: number; width: number; height: number };
  dot: { cx: number; cy: number };
  input: number;
  output: number;
};

const day_ms = 86_400_000;
const dayNumber = (date: string) => Math.floor(Date.parse(`${date}T00:00:00Z`) / day_ms);
const dateOf = (day: number) => new Date(day * day_ms).toISOString().slice(0, 10);

// The 440 × 160 chart over the seven days ending today (the rows' dates are UTC days, as is
// `today`), one slot of 400 / 7 per day from x = 35 whether or not the day has a row, so a single
// day stands at its place instead of filling the chart. Bars stand on y = 138 up to 96 high, the
// day's cost is a dot, the month and day sit under each slot. Rows older than the axis widen it
// rather than vanish.
export function chartDays(rows: DayRow[], dayCost: (row: DayRow) => number, today = new Date().toISOString().slice(0, 10)): ChartDay[] {
  const known = rows.filter(([date]) => !Number.isNaN(dayNumber(date)));
  const last = Math.max(dayNumber(today), ...known.map(([date]) => dayNumber(date)));
  const first = Math.min(last - 6, ...known.map(([date]) => dayNumber(date)));
  const byDate = new Map(known.map((row) => [row[0], row]));
  const count = last - first + 1;
  const slot = 400 / count;
  const max = Math.max(1, ...known.flatMap(([, input, output]) => [input, output]));
  const costs = new Map(known.map((row) => [row[0], dayCost(row)]));
  const maxCost = Math.max(0.001, ...costs.values());
  const width = Math.max(3, 0.22 * slot);
  const gap = Math.max(1, 0.03 * slot);
  return Array.from({ length: count }, (_, i) => {
    const date = dateOf(first + i);
    const [, input, output] = byDate.get(date) ?? [date, 0, 0];
    const x = 35 + i * slot;
    const bar = (value: number, left: number) => ({ x: left, y: 138 - (value / max) * 96, width, height: (value / max) * 96 });
    return {
      date,
      label: date.slice(5),
      used: byDate.has(date),
      inputBar: bar(input, x + gap),
      outputBar: bar(output, x + 2 * gap + width),
      dot: { cx: x + slot / 2, cy: 138 - ((costs.get(date) ?? 0) / maxCost) * 96 },
      input,
      output,
    };
  });
}
