// The check that runs beside the splash: which phase the page opens on, and the lists it starts with.
import type { CliTool, CommandName, DetectionCacheEntry, DetectionRow, Provider } from "../ipc/commands";

export type Call = <T>(name: CommandName, args?: object) => Promise<T>;

export type StartupOutcome = {
  target: "first_run" | "welcome" | "main";
  rows: DetectionRow[];
  installedIds: string[];
  tools: CliTool[];
  providers: Provider[];
};

export function rowsFromCache(entries: DetectionCacheEntry[]): DetectionRow[] {
  return entries.map(([tool_id, installed]) => ({
    tool_id,
    tool_name: tool_id,
    icon: "",
    installed,
    config_dir: "",
    command: "",
  }));
}

export const cacheEntriesOf = (rows: DetectionRow[]): DetectionCacheEntry[] =>
  rows.map((row) => [row.tool_id, row.installed]);

export const installedIdsOf = (rows: DetectionRow[]) => rows.filter((row) => row.installed).map((row) => row.tool_id);

// `agreed` and `wizardDone` are the stored flags. Never rejects: any failure leads to "welcome".
export async function runStartupCheck(call: Call, agreed: boolean, wizardDone: () => boolean): Promise<StartupOutcome> {
  try {
    const detected = await call<boolean>("has_detected_before");
    let rows: DetectionRow[] = [];
    if (detected) {
      rows = rowsFromCache(await call<DetectionCacheEntry[]>("load_detection_cache"));
    } else if (agreed) {
      rows = await call<DetectionRow[]>("detect_tools_detail");
      await call("save_detection_cache", { results: cacheEntriesOf(rows) });
    }
    const [tools, providers] = await Promise.all([call<CliTool[]>("get_cli_tools"), call<Provider[]>("get_providers")]);
    const target = agreed && wizardDone() ? "main" : "first_run";
    return { target, rows, installedIds: installedIdsOf(rows), tools, providers };
  } catch (failure) {
    console.error("start-up check failed", failure);
    return { target: "welcome", rows: [], installedIds: [], tools: [], providers: [] };
  }
}
