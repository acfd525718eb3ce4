// The usage chip in the chat toolbar and, in a session, its ledger: the tool's and every tool's
// tokens and costs, and the last seven days as a chart.
import { useEffect, useState } from "react";
import { Modal } from "../../../components/Modal";
import { command, type ToolApiConfig } from "../../../ipc/commands";
import { useEvent } from "../../../hooks/useEvent";
import { useAppState } from "../../../store";
import { providerInUse } from "../../providers/providerInUse";
import { chartDays, compact, costOf, costText, dollarText, yuanText, type DayRow, type ProviderPrices } from "./usageRules";

type ToolStats = { tool_id: string; total_input_tokens: number; total_output_tokens: number };
type BreakdownRow = { tool_id: string; model: string; input_tokens: number; output_tokens: number };

const ledger_tools = ["claude-code", "claude-desktop", "codex", "gemini-cli", "opencode", "openclaw", "hermes-agent", "qoder-cli", "deepseek-cli"];
const quietly = (what: string) => (failure: unknown) => console.error(`${what} failed`, failure);

function useToolFigures(toolId: string) {
  const [usage, setUsage] = useState<{ input: number; output: number } | null>(null);
  const [model, setModel] = useState("");
  const [prices, setPrices] = useState<ProviderPrices | null>(null);
  const loadUsage = () =>
    command<ToolStats[]>("get_usage_stats").then((list) => {
      const mine = list.find((row) => row.tool_id === toolId);
      setUsage(mine ? { input: mine.total_input_tokens, output: mine.total_output_tokens } : null);
    }, quietly("get_usage_stats"));
  useEffect(() => {
    setUsage(null);
    void loadUsage();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [toolId]);
  // The model and prices of the provider the chat answers with (without an active one, the first
  // enabled one with a key), read again when that provider changes.
  const tools = useAppState("tools");
  const providers = useAppState("providers");
  const priced = providerInUse(tools.find((tool) => tool.id === toolId), providers)?.id;
  useEffect(() => {
    let current = true;
    setPrices(null);
    // A tool without a provider or key (every tool on a fresh install) simply has no model to show.
    command<ToolApiConfig | null>("get_tool_api_config", { toolId }).then(
      (config) => current && setModel(config?.model ?? ""),
      () => current && setModel(""),
    );
    if (priced)
      command<{ input_price?: number | null; output_price?: number | null }>("get_provider", { id: priced }).then((provider) => {
        if (current) setPrices({ input: provider.input_price ?? null, output: provider.output_price ?? null });
      }, quietly("get_provider"));
    return () => {
      current = false;
    };
  }, [toolId, priced]);
  useEvent("chat_done", () => void loadUsage());
  return { usage, model, prices };
}

export function UsageChip({ toolId, toolName }: { toolId: string; toolName: string }) {
  const session = useAppState("selectedSessionId");
  const { usage, model, prices } = useToolFigures(toolId);
  const [open, setOpen] = useState(false);
  if (!usage) return null;
  const cost = model ? costText(costOf(usage.input, usage.output, model, prices)) : "—";
  return (
    <>
      <button
        type="button"
        className="toolbar-button usage-chip"
        data-testid="usage-chip"
        title={session ? "点击查看账本详情" : `累计 Token 用量（${toolId}）`}
        onClick={() => session && setOpen(true)}
      >
        ↑{compact(usage.input)} ↓{compact(usage.output)} {cost}
      </button>
      {open ? <LedgerDialog toolId={toolId} toolName={toolName} model={model} onClose={() => setOpen(false)} /> : null}
    </>
  );
}

function LedgerDialog({ toolId, toolName, model, onClose }: { toolId: string; toolName: string; model: string; onClose: () => void }) {
  const [rows, setRows] = useState<BreakdownRow[]>([]);
  const [days, setDays] = useState<DayRow[]>([]);
  useEffect(() => {
    command<DayRow[]>("get_daily_usage", { toolId, days: 7 }).then(setDays, quietly("get_daily_usage"));
    command<BreakdownRow[]>("get_cost_breakdown").then(setRows, quietly("get_cost_breakdown"));
  }, [toolId]);

  const figures = (tool: string) => {
    const mine = rows.filter((row) => row.tool_id === tool);
    return mine.reduce(
      (sum, row) => {
        const cost = costOf(row.input_tokens, row.output_tokens, row.model);
        return { input: sum.input + row.input_tokens, output: sum.output + row.output_tokens, cny: sum.cny + cost.cny, usd: sum.usd + cost.usd };
      },
      { input: 0, output: 0, cny: 0, usd: 0 },
    );
  };
  const current = figures(toolId);
  const listed = ledger_tools.map((tool) => ({ tool, ...figures(tool) })).filter((entry) => entry.input || entry.output);
  const totalCny = listed.reduce((sum, entry) => sum + entry.cny, 0);
  const totalUsd = listed.reduce((sum, entry) => sum + entry.usd, 0);
  const chart = days.length ? chartDays(days, ([, input, output]) => costOf(input, output, model || toolId).cny) : [];

  return (
    <Modal onDismiss={onClose} className="ledger-dialog" testId="ledger-dialog">
      <div className="ledger-head">
        <h3>账本详情</h3>
        <button className="icon-button" title="关闭" onClick={onClose}>
          ×
        </button>
      </div>
      <section>
        <h4>当前工具（{toolName}）</h4>
        <div className="ledger-grid">
          <span>输入 Tokens</span>
          <span>{compact(current.input)}</span>
          <span>输出 Tokens</span>
          <span>{compact(current.output)}</span>
          <span>费用（¥）</span>
          <span>{yuanText(current.cny)}</span>
          <span>费用（$）</span>
          <span>{dollarText(current.usd)}</span>
        </div>
      </section>
      <section>
        <h4>全工具汇总</h4>
        {listed.length === 0 ? <div className="muted">暂无费用数据</div> : null}
        {listed.map((entry) => (
          <div key={entry.tool} className="ledger-row">
            <span>{entry.tool}</span>
            <span>
              {compact(entry.input)} / {compact(entry.output)}
            </span>
            <span>{yuanText(entry.cny)}</span>
          </div>
        ))}
        <div className="ledger-row total">
          <span>总计（¥）</span>
          <span>{yuanText(totalCny)}</span>
        </div>
        <div className="ledger-row total">
          <span>总计（$）</span>
          <span>{dollarText(totalUsd)}</span>
        </div>
      </section>
      <section>
        <h4>近7日趋势</h4>
        {chart.length === 0 ? (
          <div className="muted">暂无 Token 用量记录</div>
        ) : (
          <>
            <svg viewBox="0 0 440 160" className="ledger-chart" data-testid="ledger-chart">
              {chart.map((day) => (
                <g key={day.date}>
                  {day.used ? (
                    <>
                      <rect className="bar-input" {...day.inputBar}>
                        <title>{`${day.date} 输入: ${day.input}`}</title>
                      </rect>
                      <rect className="bar-output" {...day.outputBar}>
                        <title>{`${day.date} 输出: ${day.output}`}</title>
                      </rect>
                      <circle className="cost-dot" r={3} {...day.dot} />
                    </>
                  ) : null}
                  <text x={day.dot.cx} y={157} textAnchor="middle">
                    {day.label}
                  </text>
                </g>
              ))}
            </svg>
            <div className="ledger-legend">
              <span className="legend-input">■ 输入</span>
              <span className="legend-output">■ 输出</span>
              <span className="legend-cost">● 费用（¥）</span>
            </div>
          </>
        )}
      </section>
    </Modal>
  );
}
