// The silent update check 8 s after the page mounts, and installing the update it found.
import { useCallback, useEffect, useState } from "react";
import { store } from "../../store";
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

export function useInstallUpdate() {
  const [installing, setInstalling] = useState(false);
  const install = useCallback(async () => {
    setInstalling(true);
    try {
      await downloadAndInstall();
      await restartProcess();
    } catch (failure) {
      console.error("update install failed", errorText(failure));
      setInstalling(false);
    }
  }, []);
  return { installing, install };
}
