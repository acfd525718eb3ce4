// The page's own requests to the maker's site: login, registration and feedback. The site's address
// is the backend's; the feedback credentials are settings.
import { network_failure_text } from "../../hooks/errorText";
import { pageSetting, siteBase } from "../../hooks/useShell";

export const feedback_post_id = 2177;

export type LoginAnswer = { success?: boolean; error?: string; id?: number | string; name?: string; avatar_urls?: Record<string, string> };

// A site that cannot be reached fails with `network_failure_text`, not the browser's own words.
async function postJson<T>(path: string, body: object, headers: Record<string, string> = {}): Promise<{ ok: boolean; status: string; data: T }> {
  const address = `${await siteBase()}${path}`;
  const response = await fetch(address, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...headers },
    body: JSON.stringify(body),
  }).catch((failure: unknown) => {
    console.error(`POST ${address} failed`, failure);
    throw new Error(network_failure_text);
  });
  const data = (await response.json().catch(() => ({}))) as T;
  return { ok: response.ok, status: `${response.status} ${response.statusText}`.trim(), data };
}

export async function login(username: string, password: string) {
  const answer = await postJson<LoginAnswer>("/orvane-login.php", { username, password });
  if (!answer.ok || answer.data.success !== true) throw new Error(answer.data.error || "登录失败");
  return { id: answer.data.id ?? "", name: answer.data.name ?? username, avatar_url: answer.data.avatar_urls?.["48"] };
}

export async function register(username: string, email: string, password: string) {
  const answer = await postJson<{ success?: boolean; error?: string }>("/orvane-register.php", { username, email, password });
  if (!answer.ok || answer.data.success !== true) throw new Error(answer.data.error || "注册失败");
}

// What the user reads when this installation has no feedback account; which settings are missing
// goes to the console only.
export const feedback_unconfigured = "反馈功能尚未开通，暂时无法提交";
const logUnconfigured = () => console.warn("feedback: the settings feedback_username and feedback_app_password are not both set");

// Whether both feedback credentials are set; the site refuses a comment without them.
export async function feedbackConfigured(): Promise<boolean> {
  const configured = Boolean((await pageSetting("feedback_username")) && (await pageSetting("feedback_app_password")));
  if (!configured) logUnconfigured();
  return configured;
}

// Posts the comment; answers "" on success or the failure text to show.
export async function sendFeedback(content: string, contact: string): Promise<string> {
  const user = (await pageSetting("feedback_username")) ?? "";
  const password = (await pageSetting("feedback_app_password")) ?? "";
  if (!user || !password) {
    logUnconfigured();
    return feedback_unconfigured;
  }
  const noReply = (await pageSetting("feedback_noreply_email")) ?? "noreply@tarnwell.com";
  const post = Number((await pageSetting("feedback_post_id")) ?? feedback_post_id);
  try {
    const answer = await postJson<{ message?: string }>(
      "/wp-json/wp/v2/comments",
      { post, author_name: "Orvane 用户", author_email: contact.trim() || noReply, content },
      { Authorization: `Basic ${btoa(unescape(encodeURIComponent(`${user}:${password}`)))}` },
    );
    return answer.ok ? "" : `提交失败: ${answer.data.message || answer.status}`;
  } catch {
    return network_failure_text;
  }
}
