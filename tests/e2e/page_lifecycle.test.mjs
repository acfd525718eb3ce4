// What a browser page shows of a program it outlives or outlasts: a reload while an answer streams
// shows the answer so far and follows it to its end with ⏹, and a page whose program has ended
// says so instead of staying on its last state.
import assert from "node:assert/strict";
import { test } from "node:test";
import { contentEvent, startChatProvider } from "./loopback.mjs";
import { connect, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

test("a reload while the answer streams shows it so far and goes on with it; a page whose program ended says so", { timeout: 120000 }, async () => {
  // The first piece at once, the rest after a pause the reload falls into.
  let release;
  const paused = new Promise((resolve) => (release = resolve));
  const provider = await startChatProvider(async (_body, _request, response) => {
    response.writeHead(200, { "Content-Type": "text/event-stream" });
    response.write(contentEvent("前半段回答"));
    await paused;
    response.end(contentEvent("，后半段回答") + "data: [DONE]\n\n");
  });
  const home = freshHome();
  const orvane = await startOrvane({ home });
  let layout;
  try {
    const { call } = await connect(orvane);
    await call("add_provider", { id: "e2e-slow", name: "E2E Slow", baseUrl: `${provider.origin}/v1`, icon: "🧪", category: "relay" });
    await call("set_provider_api_key", { providerId: "e2e-slow", apiKey: "sk-e2e-slow-0123456789" });
    await call("set_provider_model", { providerId: "e2e-slow", modelName: "slow-model" });
    await call("set_chat_provider", { toolId: "claude-code", providerId: "e2e-slow" });

    layout = await openMainLayout(orvane, "chat");
    const { page } = layout;
    await page.getByTestId("chat-new-session").click();
    await page.getByTestId("session-header").waitFor();
    await page.getByTestId("chat-input").fill("讲个长故事");
    await page.getByTestId("chat-input").press("Enter");
    const last = () => page.getByTestId("message-assistant").last().getByTestId("message-content");
    await last().filter({ hasText: "前半段回答" }).waitFor({ timeout: 20000 });

    await page.reload();
    await page.getByTestId("main-layout").waitFor();
    await page.getByTestId("session-header").waitFor();
    await last().filter({ hasText: "前半段回答" }).waitFor({ timeout: 10000 });
    await page.getByTestId("chat-stop").waitFor({ timeout: 5000 });
    release();
    await last().filter({ hasText: "前半段回答，后半段回答" }).waitFor({ timeout: 20000 });
    await page.getByTestId("chat-send").waitFor({ timeout: 10000 });
    assert.equal(await page.getByTestId("chat-stop").count(), 0);

    await orvane.stop();
    await page.getByTestId("program-gone").filter({ hasText: "Orvane 已退出，请重新启动程序" }).waitFor({ timeout: 15000 });
  } finally {
    release();
    await layout?.close();
    await orvane.stop();
    home.remove();
    await provider.close();
  }
});
