// A provider of the user's own, made only through the page's forms: a loopback stand-in on a port
// of its own is added with "+ 添加供应商" (its models listed with 「刷新」), answers the chat, becomes
// Claude Code's through 一键切换, and moves to another port through ✏️, which the chat and Claude
// Code's settings follow. A tool that speaks a form the provider does not serve is warned about.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { contentEvent, startChatProvider } from "./loopback.mjs";
import { freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

const api_key = "sk-own-e2e-0123456789abcdef";
const models = ["own-chat-1", "own-chat-2"];
const name = "E2E 本地模型";

// A stand-in that answers every chat with `answer` and lists `models`; its requests are kept.
async function startStandIn(answer) {
  const requests = [];
  const server = await startChatProvider(
    (body, request, response) => {
      requests.push({ authorization: request.headers.authorization, body });
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      response.end(contentEvent(answer) + "data: [DONE]\n\n");
    },
    { "/v1/models": { object: "list", data: models.map((id) => ({ id, object: "model", owned_by: "e2e" })) } },
  );
  return { ...server, requests };
}

// npm-based tools count as installed when their package lies in the program's tools folder.
function installTools(home, packages) {
  for (const entry of packages) {
    const folder = join(home.env.XDG_DATA_HOME, "Orvane", "tools", "lib", "node_modules", entry);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "package.json"), JSON.stringify({ name: entry, version: "1.0.0" }));
  }
}

test("a provider added through the form answers the chat, takes a tool and moves to another port", { timeout: 120000 }, async () => {
  const first = await startStandIn("第一个端口的回答");
  const second = await startStandIn("第二个端口的回答");
  const home = freshHome();
  installTools(home, ["@anthropic-ai/claude-code", "@openai/codex"]);
  const orvane = await startOrvane({ home });
  let layout;
  try {
    layout = await openMainLayout(orvane, "providers");
    const { page } = layout;
    const toast = (text) => page.getByTestId("toast").filter({ hasText: text }).waitFor({ timeout: 10000 });

    await page.getByTestId("provider-add").click();
    const form = page.getByTestId("provider-form");
    await form.getByTestId("provider-form-name").fill(name);
    await form.getByTestId("provider-form-url").fill(`${first.origin}/v1`);
    await form.getByTestId("provider-form-form-anthropic").check();
    await form.getByTestId("provider-form-key").fill(api_key);
    await form.getByTestId("model-refresh").click();
    await toast(`获取到 ${models.length} 个模型`);
    await form.getByTestId("model-picker-box").click();
    await form.locator(`[data-testid="model-option"][data-model="${models[1]}"]`).click();
    await form.getByTestId("provider-form-save").click();
    await toast(`✅ 已添加 ${name}`);
    await form.waitFor({ state: "detached" });
    const card = page.locator('[data-testid^="provider-card-"]').filter({ hasText: name });
    await card.getByText(`${first.origin}/v1`).waitFor();
    await card.getByText("✓ 已配置").waitFor();

    // The chat: the only provider with a key answers.
    await page.getByTestId("providers-close").click();
    await page.getByTestId("chat-new-session").click();
    await page.getByTestId("session-header").waitFor();
    const ask = async (text, answer) => {
      await page.getByTestId("chat-input").fill(text);
      await page.getByTestId("chat-input").press("Enter");
      await page.getByTestId("message-assistant").last().getByTestId("message-content").filter({ hasText: answer }).waitFor({ timeout: 20000 });
      await page.getByTestId("chat-send").waitFor({ timeout: 10000 });
    };
    await ask("你好", "第一个端口的回答");
    assert.equal(first.requests.at(-1).authorization, `Bearer ${api_key}`);
    assert.equal(first.requests.at(-1).body.model, models[1]);

    // 一键切换: Claude Code takes it (it serves the Anthropic form); Codex speaks the Responses form,
    // which it does not serve: the choice is marked and the switch warns instead of reporting success.
    await page.getByTestId("track-item-quick-switch").click();
    const dialog = page.getByTestId("dialog-quick-switch");
    const choose = async (toolId) => {
      const row = dialog.getByTestId(`quick-switch-${toolId}`);
      const option = row.locator("option").filter({ hasText: name });
      await row.getByTestId("quick-switch-select").selectOption(await option.getAttribute("value"));
      await row.getByTestId("quick-switch-apply").click();
      return option;
    };
    assert.equal(await (await choose("claude-code")).getAttribute("data-missing-form"), null);
    await toast(`✅ Claude Code → ${name}`);
    const settings = () => JSON.parse(readFileSync(join(home.env.HOME, ".claude", "settings.json"), "utf8"));
    assert.equal(settings().env.ANTHROPIC_BASE_URL, first.origin, "Claude Code adds /v1/messages itself");
    assert.equal(settings().env.ANTHROPIC_API_KEY, api_key);
    assert.equal(await (await choose("codex")).getAttribute("data-missing-form"), "openai-responses");
    await toast(`⚠️ Codex → ${name}；「${name}」没有登记 Codex 所用的`);
    await dialog.getByText("关闭", { exact: true }).click();

    // ✏️ on the card: the new port, which the chat and Claude Code's settings follow.
    await page.getByTestId("track-item-quick-config").click();
    await page.locator('[data-testid^="quick-config-"]').filter({ hasText: name }).getByTestId("quick-config-edit").click();
    await form.getByTestId("provider-form-url").fill(`${second.origin}/v1`);
    await form.getByTestId("provider-form-save").click();
    await toast(`${name} 已更新`);
    await form.waitFor({ state: "detached" });
    await page.getByTestId("dialog-quick-config").getByTitle("关闭").click();
    assert.equal(settings().env.ANTHROPIC_BASE_URL, second.origin);
    // The same chat goes on, at the new address.
    await ask("换了端口", "第二个端口的回答");
    assert.equal(second.requests.at(-1).authorization, `Bearer ${api_key}`);
  } finally {
    await layout?.close();
    await orvane.stop();
    home.remove();
    await first.close();
    await second.close();
  }
});
