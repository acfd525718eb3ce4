// A new user's first chat, walked as the user walks it on a fresh profile with no coding tool
// installed: a new chat shows the setup step (not a load failure), then 一键配置 → a provider card →
// its key → 「刷新」 → a model → 保存配置, and the first message is answered by that provider, which no
// tool was ever switched to.
import assert from "node:assert/strict";
import { test } from "node:test";
import { contentEvent, startChatProvider } from "./loopback.mjs";
import { connect, openMainLayout, startOrvane } from "./orvane_process.mjs";

const api_key = "sk-relay-e2e-chat-0123456789abcdef";
const models = ["first-chat-1", "first-chat-2"];
const answer = ["你好，", "我是第一次的回答。"];
const hint = "还没有可用的 API Provider。请先在「一键配置」中为 Provider 填写 API Key，或在「一键切换」中为该工具选择 Provider。";

test("a fresh profile's first chat is answered by the provider whose key the quick configuration saved", { timeout: 90000 }, async () => {
  const requests = [];
  const provider = await startChatProvider(
    (body, request, response) => {
      requests.push({ authorization: request.headers.authorization, body });
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      response.end(answer.map(contentEvent).join("") + "data: [DONE]\n\n");
    },
    { "/v1/models": { object: "list", data: models.map((id) => ({ id, object: "model", owned_by: "e2e" })) } },
  );
  const orvane = await startOrvane();
  let layout;
  try {
    // The one thing a user cannot do from the card: point it at this machine. It sorts after the
    // seeded relay provider, which has no key, as every seeded card but the first does.
    const { call } = await connect(orvane);
    await call("add_provider", { id: "relay-e2e", name: "E2E First", baseUrl: `${provider.origin}/v1`, icon: "🧪", category: "relay" });
    layout = await openMainLayout(orvane, "chat");
    const { page } = layout;
    await page.setViewportSize({ width: 1000, height: 700 });

    await page.getByTestId("chat-new-session").click();
    await page.getByTestId("session-header").waitFor();
    await page.getByTestId("chat-hint").filter({ hasText: hint }).waitFor({ timeout: 10000 });
    assert.equal(await page.getByTestId("chat-error").count(), 0, "a fresh chat shows a load failure");

    await page.getByTestId("track-item-quick-config").click();
    const card = page.getByTestId("quick-config-relay-e2e");
    await card.scrollIntoViewIfNeeded();
    await card.getByTestId("quick-config-key").fill(api_key);
    await card.getByTestId("model-refresh").click();
    await page.getByTestId("toast").filter({ hasText: `获取到 ${models.length} 个模型` }).waitFor({ timeout: 10000 });
    await card.getByTestId("model-picker-box").click();
    await card.locator(`[data-testid="model-option"][data-model="${models[1]}"]`).click();
    await card.getByTestId("quick-config-save").click();
    await page.getByTestId("toast").filter({ hasText: "✅ E2E First 配置已保存" }).waitFor({ timeout: 10000 });
    await page.getByTestId("dialog-quick-config").getByTitle("关闭").click();

    // The saved key makes the provider usable: the setup step goes without a reload.
    await page.getByTestId("chat-hint").waitFor({ state: "detached", timeout: 10000 });
    await page.getByTestId("chat-input").fill("你好");
    await page.getByTestId("chat-input").press("Enter");
    await page
      .getByTestId("message-assistant")
      .last()
      .getByTestId("message-content")
      .filter({ hasText: answer.join("") })
      .waitFor({ timeout: 20000 });
    await page.getByTestId("chat-send").waitFor({ timeout: 10000 });
    assert.equal(await page.getByTestId("chat-error").count(), 0);
    const chat = requests.at(-1);
    assert.equal(chat.authorization, `Bearer ${api_key}`);
    assert.equal(chat.body.model, models[1]);
  } finally {
    await layout?.close();
    await orvane.stop();
    await provider.close();
  }
});
