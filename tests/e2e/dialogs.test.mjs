// The page's dialogs and overlays as a keyboard user meets them, and what the page says where
// something cannot work: every dialog of the track closes on Escape and gives the focus back to
// what opened it, Tab stays inside the topmost one, a full tab strip keeps the new tab in view, a
// stored key is cleared from the key dialog, and feedback, screenshot and voice say why they are off.
// The tests run in order on one start and one page.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { connect, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

let home;
let orvane;
let layout;
let page;
let invoke;

before(async () => {
  home = freshHome();
  // Claude Code counts as installed when its package lies in the program's tools folder, so the
  // providers view shows its cards.
  const folder = join(home.env.XDG_DATA_HOME, "Orvane", "tools", "lib", "node_modules", "@anthropic-ai", "claude-code");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "package.json"), JSON.stringify({ name: "@anthropic-ai/claude-code", version: "1.0.0" }));
  // Without DISPLAY (the helper drops it) the program has no screen to capture.
  orvane = await startOrvane({ home });
  invoke = (await connect(orvane)).call;
  await invoke("create_chat_session", { toolId: "claude-code" });
  layout = await openMainLayout(orvane, "chat");
  page = layout.page;
  await page.setViewportSize({ width: 1000, height: 700 });
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  home?.remove();
});

const focusedTestId = () => page.evaluate(() => document.activeElement?.closest("[data-testid]")?.getAttribute("data-testid") ?? null);
const focusInside = (testId) =>
  page.evaluate((id) => Boolean(document.querySelector(`[data-testid="${id}"]`)?.contains(document.activeElement)), testId);

// Each entry of the track that opens a dialog or an overlay, with the dialog it opens.
const track_dialogs = [
  ["quick-config", "dialog-quick-config"],
  ["quick-switch", "dialog-quick-switch"],
  ["memory", "view-memory"],
  ["skills", "dialog-skills"],
  ["mcp", "dialog-mcp"],
  ["data", "dialog-data"],
  ["theme", "dialog-theme"],
  ["check-update", "dialog-version"],
  ["donate", "dialog-donate"],
  ["about", "dialog-about"],
  ["feedback", "dialog-feedback"],
  ["guide", "dialog-guide"],
  ["clear-cache", "dialog-clear-cache"],
];

test("every dialog and overlay of the track closes on Escape and gives the focus back to what opened it", { timeout: 120000 }, async () => {
  const openers = [...track_dialogs.map(([item, dialog]) => [`track-item-${item}`, dialog]), ["track-avatar", "dialog-login"]];
  for (const [opener, dialog] of openers) {
    await page.getByTestId(opener).click();
    await page.getByTestId(dialog).waitFor({ timeout: 10000 });
    await page.keyboard.press("Escape");
    await page.getByTestId(dialog).waitFor({ state: "detached", timeout: 5000 });
    assert.equal(await focusedTestId(), opener, `after ${dialog}`);
  }
});

test("Tab and Shift+Tab stay inside the topmost dialog, and Escape closes it from the page behind", { timeout: 60000 }, async () => {
  await page.getByTestId("track-item-theme").click();
  await page.getByTestId("dialog-theme").waitFor();
  for (const key of ["Tab", "Shift+Tab"])
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press(key);
      assert.ok(await focusInside("dialog-theme"), `${key} ${i + 1} left the dialog for ${await focusedTestId()}`);
    }
  // Focus that got behind the dialog (a script, a control that went away) does not keep Escape from it.
  await page.getByTestId("track-item-donate").evaluate((button) => button.focus());
  await page.keyboard.press("Escape");
  await page.getByTestId("dialog-theme").waitFor({ state: "detached" });

  // A dialog opened from a dialog is the topmost one: Tab walks its fields, Escape closes it alone.
  await page.getByTestId("track-item-quick-config").click();
  await page.getByTestId("dialog-quick-config").waitFor();
  await page.getByTestId("quick-config-add").click();
  await page.getByTestId("provider-form").waitFor();
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press("Tab");
    assert.ok(await focusInside("provider-form"), `Tab ${i + 1} left the provider form`);
  }
  await page.keyboard.press("Escape");
  await page.getByTestId("provider-form").waitFor({ state: "detached" });
  assert.ok(await page.getByTestId("dialog-quick-config").isVisible());
  await page.keyboard.press("Escape");
  await page.getByTestId("dialog-quick-config").waitFor({ state: "detached" });
});

test("a tab opened while the strip is full is scrolled into view, and the strip shows that it scrolls", { timeout: 60000 }, async () => {
  const strip = page.locator(".chat-tabs");
  for (let i = 0; i < 14; i++) await page.getByTestId("chat-tab-new").click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="chat-tab"]').length >= 15);
  assert.ok(await strip.evaluate((box) => box.scrollWidth > box.clientWidth), "the strip is full");
  const active = page.locator(".chat-tab.active");
  const room = await strip.boundingBox();
  const place = await active.boundingBox();
  assert.ok(place.x >= room.x - 1 && place.x + place.width <= room.x + room.width + 1, "the new tab is in view");
  await page.getByTestId("chat-tabs-left").waitFor();
  assert.equal(await page.getByTestId("chat-tabs-right").count(), 0);
  // The first tab brought back into view turns the arrows round.
  await page.getByTestId("chat-tab").first().evaluate((tab) => tab.click());
  await page.getByTestId("chat-tabs-right").waitFor();
  assert.equal(await page.getByTestId("chat-tabs-left").count(), 0);
});

test("what cannot work here is off and says why: feedback, the screenshot, voice without recognition", { timeout: 60000 }, async () => {
  await page.getByTestId("track-item-feedback").click();
  await page.getByTestId("feedback-message").getByText("反馈功能尚未开通").waitFor();
  await page.getByTestId("dialog-feedback").locator("textarea").fill("提交按钮没有反应");
  const submit = page.getByTestId("feedback-submit");
  assert.equal(await submit.isDisabled(), true);
  assert.equal(await submit.getAttribute("title"), "反馈功能尚未开通，暂时无法提交");
  await page.keyboard.press("Escape");

  await page.getByTestId("take-screenshot").click();
  await page.getByTestId("toast").getByText(/^截图失败: .+/).waitFor();
  const toast = await page.getByTestId("toast").textContent();
  assert.notEqual(toast, "截图失败，请重试");
  const shot = page.getByTestId("take-screenshot");
  assert.equal(await shot.isDisabled(), true);
  assert.equal(await shot.getAttribute("title"), `截图不可用: ${toast.slice("截图失败: ".length)}`);

  // A browser without speech recognition.
  await layout.browser.addInitScript(() => {
    delete window.SpeechRecognition;
    delete window.webkitSpeechRecognition;
  });
  await page.reload();
  await page.getByTestId("main-layout").waitFor({ timeout: 30000 });
  const voice = page.getByTestId("voice-input");
  assert.equal(await voice.isDisabled(), true);
  assert.equal(await voice.getAttribute("title"), "当前浏览器不支持语音输入");
});

test("清除 in the key dialog removes a stored key, on a domestic card too", { timeout: 60000 }, async () => {
  const domestic = (await invoke("get_providers")).find((entry) => entry.category === "domestic");
  assert.ok(domestic, "a domestic provider is seeded");
  await invoke("set_provider_api_key", { providerId: domestic.id, apiKey: "sk-e2e-clear-0123456789abcdef" });
  // The page opens on the stored view; this script runs after the one that stores "chat".
  await layout.browser.addInitScript(() => localStorage.setItem("tarnwell-activeView", "providers"));
  await page.reload();
  const card = page.getByTestId(`provider-card-${domestic.id}`);
  await card.waitFor({ timeout: 30000 });
  assert.equal(await card.getByTestId("provider-delete").count(), 0, "a domestic card has no 🗑");
  await card.getByTestId("provider-key").click();
  page.once("dialog", (dialog) => void dialog.accept());
  await page.getByTestId("api-key-clear").click();
  await page.getByTestId("api-key-dialog").waitFor({ state: "detached" });
  await card.getByText("✗ 未配置").waitFor();
  const stored = (await invoke("get_providers")).find((entry) => entry.id === domestic.id);
  assert.ok(!stored.api_key, `the key is gone: ${JSON.stringify(stored.api_key)}`);
  // Nothing stored, nothing to clear.
  await card.getByTestId("provider-key").click();
  assert.equal(await page.getByTestId("api-key-clear").count(), 0);
  await page.keyboard.press("Escape");
});

test("DeepSeek CLI's providers page says that detection leaves it out instead of waiting for it", { timeout: 60000 }, async () => {
  await layout.browser.addInitScript(() => localStorage.setItem("orvane-active-tool", "deepseek-cli"));
  await page.reload();
  const view = page.getByTestId("view-providers");
  await view.getByText("不参与安装检测").waitFor({ timeout: 30000 });
  assert.ok(!(await view.textContent()).includes("检测完成后"));
});
