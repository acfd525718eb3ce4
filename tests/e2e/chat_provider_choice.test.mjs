// On a machine where no managed tool is installed, the user chooses which of their providers the
// chat answers with, from the chat itself, and removes one they added from its form; the chat says
// which provider and model answer. No tool's file is written for the choice.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { contentEvent, startChatProvider } from "./loopback.mjs";
import { freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

// A stand-in that answers every chat with `answer` and lists one model; its requests are kept.
async function startStandIn(answer, model) {
  const requests = [];
  const server = await startChatProvider(
    (body, request, response) => {
      requests.push({ authorization: request.headers.authorization, body });
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      response.end(contentEvent(answer) + "data: [DONE]\n\n");
    },
    { "/v1/models": { object: "list", data: [{ id: model, object: "model", owned_by: "e2e" }] } },
  );
  return { ...server, requests, model };
}

test("the chat of an uninstalled tool answers with the provider the user picks, and a provider they added can be deleted", { timeout: 120000 }, async () => {
  const first = await startStandIn("第一个供应商的回答", "first-model");
  const second = await startStandIn("第二个供应商的回答", "second-model");
  const home = freshHome();
  const orvane = await startOrvane({ home });
  let layout;
  try {
    layout = await openMainLayout(orvane, "providers");
    const { page } = layout;
    const toast = (text) => page.getByTestId("toast").filter({ hasText: text }).waitFor({ timeout: 10000 });
    const form = page.getByTestId("provider-form");
    const add = async (name, standIn, key) => {
      await page.getByTestId("track-item-quick-config").click();
      await page.getByTestId("quick-config-add").click();
      await form.getByTestId("provider-form-name").fill(name);
      await form.getByTestId("provider-form-url").fill(`${standIn.origin}/v1`);
      await form.getByTestId("provider-form-key").fill(key);
      await form.getByTestId("model-refresh").click();
      await toast("获取到 1 个模型");
      await form.getByTestId("model-picker-box").click();
      await form.locator(`[data-testid="model-option"][data-model="${standIn.model}"]`).click();
      await form.getByTestId("provider-form-save").click();
      await toast(`✅ 已添加 ${name}`);
      await form.waitFor({ state: "detached" });
      await page.getByTestId("dialog-quick-config").getByTitle("关闭").click();
    };
    await page.getByTestId("providers-close").click();
    await add("甲供应商", first, "sk-first-0123456789abcdef");
    await add("乙供应商", second, "sk-second-0123456789abcdef");

    await page.getByTestId("chat-new-session").click();
    await page.getByTestId("session-header").waitFor();
    const ask = async (text, answer) => {
      await page.getByTestId("chat-input").fill(text);
      await page.getByTestId("chat-input").press("Enter");
      await page.getByTestId("message-assistant").last().getByTestId("message-content").filter({ hasText: answer }).waitFor({ timeout: 20000 });
      await page.getByTestId("chat-send").waitFor({ timeout: 10000 });
    };
    const select = page.getByTestId("chat-provider-select");
    const option = async (name) => select.locator("option").filter({ hasText: name }).getAttribute("value");

    // The oldest provider with a key answers at first, and the chat says so.
    await ask("你好", "第一个供应商的回答");
    assert.equal(await select.inputValue(), await option("甲供应商"));
    await page.getByTestId("chat-provider-model").filter({ hasText: "first-model" }).waitFor();

    // The second one, chosen in the chat, answers from then on, with its own key and model.
    await select.selectOption(await option("乙供应商"));
    await page.getByTestId("chat-provider-model").filter({ hasText: "second-model" }).waitFor();
    await ask("换一个", "第二个供应商的回答");
    assert.equal(second.requests.length, 1);
    assert.equal(second.requests[0].authorization, "Bearer sk-second-0123456789abcdef");
    assert.equal(second.requests[0].body.model, "second-model");
    assert.equal(first.requests.length, 1);
    assert.ok(!existsSync(join(home.env.HOME, ".claude", "settings.json")), "the choice writes no tool file");

    // 删除 in the form of a provider the user added, after a confirmation.
    await page.getByTestId("track-item-quick-config").click();
    await page.getByTestId("dialog-quick-config").locator('[data-testid^="quick-config-"]').filter({ hasText: "甲供应商" })
      .getByTestId("quick-config-edit").click();
    await form.getByTestId("provider-form-delete").click();
    await form.getByTestId("provider-form-delete-confirm").filter({ hasText: "确认删除「甲供应商」" }).waitFor();
    await form.getByTestId("provider-form-delete-yes").click();
    await form.waitFor({ state: "detached" });
    const dialog = page.getByTestId("dialog-quick-config");
    await dialog.getByText("乙供应商").first().waitFor();
    assert.equal(await dialog.getByText("甲供应商").count(), 0);
  } finally {
    await layout?.close();
    await orvane.stop();
    home.remove();
    await first.close();
    await second.close();
  }
});
