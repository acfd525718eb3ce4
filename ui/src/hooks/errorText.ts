// The text of a failed call, as the user reads it.
import { CommandError } from "../ipc/invoke";

export const network_failure_text = "网络错误，请检查连接";

// The page's own fetch that reached no server rejects with the browser's English words: Chromium's
// "Failed to fetch", WebKit's "Load failed", Firefox's "NetworkError when attempting to fetch resource."
const unreached = /^(Failed to fetch|Load failed|NetworkError when attempting to fetch resource\.?)$/;

export function errorText(failure: unknown): string {
  if (failure instanceof CommandError) return failure.text;
  if (failure instanceof TypeError && unreached.test(failure.message)) return network_failure_text;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
