// The shell's facilities the page uses: opening addresses, the updater, restart and closing the window.
import { command } from "../ipc/commands";
import { checkUpdate, currentWindow, openUrl, restart } from "../ipc/facilities";
import { errorText } from "./errorText";

// Opens an address with the system's handler, or in a new browser window where that fails.
export async function openExternal(url: string) {
  try {
    await openUrl(url);
  } catch (failure) {
    console.error("open with the system failed", errorText(failure));
    window.open(url, "_blank", "noopener,noreferrer");
  }
}

export const checkForUpdate = checkUpdate;
export const downloadAndInstall = () => command<string | null>("plugin:updater|download_and_install", {});
export const restartProcess = restart;
export const closeCurrentWindow = () => currentWindow().close();

// Reads an address the page opens from the settings; none when it is not set.
export async function pageSetting(key: string): Promise<string | null> {
  try {
    const value = await command<string | null>("get_setting", { key });
    return value && value.trim() ? value.trim() : null;
  } catch (failure) {
    console.error(`get_setting ${key} failed`, errorText(failure));
    return null;
  }
}

const built_in_site = "https://www.tarnwell.com";

// The maker's site as the backend addresses it (its environment override, the setting or the
// built-in address), so the page's own requests to the site go where the backend's go.
export async function siteBase(): Promise<string> {
  try {
    return (await command<string>("get_site_base_url", {})) || built_in_site;
  } catch (failure) {
    console.error("get_site_base_url failed", errorText(failure));
    return built_in_site;
  }
}
