// The origin of the maker's web service: the setting when it holds one, else the built-in address.
import { command } from "../../ipc/commands";
import { default_site_base_url, site_base_setting } from "./skillsRules";

export async function siteBase(): Promise<string> {
  const stored = await command<string | null>("get_setting", { key: site_base_setting }).catch(() => null);
  return stored || default_site_base_url;
}

// A GET of the web service's JSON answer; a status other than 2xx fails with "HTTP {status}".
export async function fetchJson<T>(address: string): Promise<T> {
  const response = await fetch(address, { headers: { Accept: "application/json" } });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return (await response.json()) as T;
}
