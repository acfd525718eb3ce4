// The GET the skills views send to the maker's web service (its address: `siteBase` in hooks/useShell).

// A GET of the web service's JSON answer; a status other than 2xx fails with "HTTP {status}".
export async function fetchJson<T>(address: string): Promise<T> {
  const response = await fetch(address, { headers: { Accept: "application/json" } });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return (await response.json()) as T;
}
