// The environment table of the wizard's second step; a failed check shows fixed fallback values.
import { useEffect, useState } from "react";
import { command, type InstallEnv } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";

export const fallback_env: InstallEnv = { webview2: "unknown", admin: false, install_path: "", disk_free_mb: 0 };

export function useInstallEnv(active: boolean) {
  const [env, setEnv] = useState<InstallEnv | null>(null);
  useEffect(() => {
    if (!active) return;
    let current = true;
    setEnv(null);
    command<InstallEnv>("check_install_env").then(
      (answer) => current && setEnv(answer),
      (failure: unknown) => {
        console.error("check_install_env failed", errorText(failure));
        if (current) setEnv(fallback_env);
      },
    );
    return () => {
      current = false;
    };
  }, [active]);
  return env;
}

export function statusText(status: string) {
  if (status === "ok") return "✅ 正常";
  if (status === "missing") return "❌ 缺失";
  if (status === "info") return "⚠️ 提示";
  return "—";
}

export const diskText = (megabytes: number) => (megabytes ? `${(megabytes / 1024).toFixed(1)} GB` : "—");
