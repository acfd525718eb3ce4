// The detection run behind the risk agreement, the install buttons of its list, and the step to main.
import { useCallback, useState } from "react";
import { command, type CliTool, type DetectionRow, type Provider } from "../ipc/commands";
import { showToast, store } from "../store";
import { errorText } from "../hooks/errorText";
import { cacheEntriesOf, installedIdsOf } from "./startupCheck";

export const reveal_step_ms = 300;

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Runs a whole detection. A failure leaves the screen without the done flag.
export async function runDetection() {
  store.set({
    phase: "detecting",
    detectionRows: [],
    detection: { revealed: 0, progress: { current: 0, total: 6, tool: "" }, done: false },
  });
  try {
    const rows = await command<DetectionRow[]>("detect_tools_detail");
    for (let index = 0; index < rows.length; index++) {
      store.set({
        detectionRows: rows,
        detection: { revealed: index + 1, progress: { current: index + 1, total: rows.length, tool: rows[index].tool_id }, done: false },
      });
      await wait(reveal_step_ms);
    }
    store.set({ detectionRows: rows, installedIds: installedIdsOf(rows) });
    await command("save_detection_cache", { results: cacheEntriesOf(rows) });
    store.update((current) => ({ detection: { ...current.detection, revealed: rows.length, done: true } }));
  } catch (failure) {
    console.error("detection failed", errorText(failure));
  }
}

// The backend's own text may already say "安装失败": it is said once.
const failedText = (failure: unknown) => {
  const text = errorText(failure);
  return text.startsWith("安装失败") || text === "安装已取消" ? text : `安装失败: ${text}`;
};

// 取消 of the install that runs: npm is ended and the install answers "安装已取消".
export const cancelInstall = () =>
  command<null>("cancel_tool_install").catch((failure: unknown) => showToast(`❌ 取消失败: ${errorText(failure)}`));

export function useDetection() {
  const [installing, setInstalling] = useState<string | null>(null);

  // An install from the rows detects again (without saving the cache); a failure is an alert.
  const installFromRow = useCallback(async (toolId: string, pkg: string) => {
    setInstalling(toolId);
    try {
      await command("install_npm_package", { pkg });
      const rows = await command<DetectionRow[]>("detect_tools_detail");
      store.update((current) => ({
        detectionRows: rows,
        installedIds: installedIdsOf(rows),
        detection: { ...current.detection, revealed: rows.length },
      }));
    } catch (failure) {
      window.alert(failedText(failure));
    } finally {
      setInstalling(null);
    }
  }, []);

  // An install from the list of missing tools only reports.
  const installMissing = useCallback(async (toolId: string, pkg: string) => {
    setInstalling(toolId);
    try {
      await command("install_npm_package", { pkg });
      showToast("✅ 安装成功");
    } catch (failure) {
      showToast(`❌ ${failedText(failure)}`);
    } finally {
      setInstalling(null);
    }
  }, []);

  const goToMain = useCallback(async () => {
    try {
      const [tools, providers] = await Promise.all([command<CliTool[]>("get_cli_tools"), command<Provider[]>("get_providers")]);
      store.set({ tools, providers, phase: "main" });
    } catch (failure) {
      showToast(`加载失败: ${errorText(failure)}`);
    }
  }, []);

  return { installing, installFromRow, installMissing, goToMain };
}
