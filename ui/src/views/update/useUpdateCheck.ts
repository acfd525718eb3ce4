// The silent update check 8 s after the page mounts, and installing the update it found.
import { useCallback, useEffect, useState } from "react";
import { showToast, store } from "../../store";
import { errorText } from "../../hooks/errorText";
import { checkForUpdate, downloadAndInstall, restartProcess } from "../../hooks/useShell";

export const silent_check_delay_ms = 8000;

export function useSilentUpdateCheck() {
  useEffect(() => {
    let current = true;
    const timer = setTimeout(() => {
      checkForUpdate().then(
        (update) => current && update && store.set({ update }),
        (failure: unknown) => console.error("update check failed", errorText(failure)),
      );
    }, silent_check_delay_ms);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, []);
}

// Here a system package needs the administrator: the updater downloads and verifies it, then says
// where it is left ("下载完成。请手动安装: …") instead of installing, and nothing restarts. A failure
// is said too, so the button does not seem to do nothing.
export function useInstallUpdate() {
  const [installing, setInstalling] = useState(false);
  const install = useCallback(async () => {
    setInstalling(true);
    try {
      const answer = await downloadAndInstall();
      if (typeof answer === "string" && answer) {
        showToast(`✅ ${answer}`);
        store.set({ updateDismissed: true });
        setInstalling(false);
        return;
      }
      await restartProcess();
    } catch (failure) {
      console.error("update install failed", errorText(failure));
      showToast(`❌ 更新失败: ${errorText(failure)}`);
      setInstalling(false);
    }
  }, []);
  return { installing, install };
}
