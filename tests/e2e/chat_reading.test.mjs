// What a reader of the chat meets in a real page, with answers from a loopback provider: the place
// kept while an answer streams, at three window sizes (the answer grows through the page's own
// streamed updates: a reader who scrolls up with the wheel or Page Up keeps that place, scrolling
// back to the end follows the answer again, another conversation and a send go back to the end),
// and the right panel lying over a narrow window's chat, which folds as a drawer does and whose
// facts follow the stored messages.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { contentEvent, startChatProvider } from "./loopback.mjs";
import { connect, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

// Short gaps: the list changes often, as a fast model's answer does.
const pieces = 240;
const gap_ms = 60;
const paragraph = (n) => `第${n}段：${"这一段说明较长的回答在流式生成时的内容。".repeat(2)}\n\n`;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let provider;
let home;
let orvane;
let layout;

before(async () => {
  provider = await startChatProvider(async (body, request, response) => {
    const asked = body.messages.filter((message) => message.role === "user").at(-1)?.content ?? "";
    response.writeHead(200, { "Content-Type": "text/event-stream" });
    if (!String(asked).includes("长")) return response.end(contentEvent("好的。") + "data: [DONE]\n\n");
    let open = true;
    response.on("close", () => (open = false));
    for (let n = 1; n <= pieces && open; n++) {
      response.write(contentEvent(paragraph(n)));
      await pause(gap_ms);
    }
    if (open) response.end("data: [DONE]\n\n");
  });
  home = freshHome();
  orvane = await startOrvane({ home });
  const { call } = await connect(orvane);
  await call("add_provider", { id: "e2e-scroll", name: "E2E Scroll", baseUrl: `${provider.origin}/v1`, icon: "🧪", category: "relay" });
  await call("set_provider_api_key", { providerId: "e2e-scroll", apiKey: "sk-e2e-scroll-0123456789abcdef" });
  await call("activate_provider_for_tool", { toolId: "claude-code", providerId: "e2e-scroll" });
  layout = await openMainLayout(orvane, "chat");
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  home?.remove();
  await provider?.close();
});

// The list's distance from its end, its scroll position, and the paragraphs of the last answer.
const toEnd = (list) => list.evaluate((element) => element.scrollHeight - element.scrollTop - element.clientHeight);
const top = (list) => list.evaluate((element) => element.scrollTop);
const atEnd = (page) =>
  page.waitForFunction(
    () => {
      const element = document.querySelector('[data-testid="chat-messages"]');
      return element.scrollHeight - element.scrollTop - element.clientHeight <= 2;
    },
    null,
    { timeout: 5000 },
  );
const streamed = (page) =>
  page.evaluate(() => ([...document.querySelectorAll('[data-testid="message-assistant"] [data-testid="message-content"]')].at(-1)?.textContent ?? "").split("段：").length - 1);

// While the answer grows (by the page's own streamed updates) the list stays where the reader put it.
async function holds(page, list, how) {
  const held = await top(list);
  assert.ok((await toEnd(list)) > 300, `after the reader's ${how} the list stands ${await toEnd(list)} px from the end`);
  const before = await streamed(page);
  await pause(1500);
  assert.ok((await streamed(page)) > before, "the answer did not grow meanwhile, so the test shows nothing");
  assert.ok(Math.abs((await top(list)) - held) <= 2, `after the reader's ${how} the list moved from ${held} to ${await top(list)}`);
}

for (const [width, height] of [
  [1000, 700],
  [1280, 800],
  [1920, 1080],
]) {
  test(`at ${width}×${height} a reader who scrolls up while an answer streams keeps that place until scrolling back, another conversation or a send`, { timeout: 90000 }, async () => {
    const { page } = layout;
    await page.setViewportSize({ width, height });
    if (await page.getByTestId("right-panel").count()) await page.getByTestId("right-panel-close").click();
    const tabs = page.getByTestId("chat-tab");
    const opened = await tabs.count();
    await page.getByTestId("chat-tab-new").click();
    await tabs.nth(opened).waitFor();
    await page.getByTestId("session-header").waitFor();
    const list = page.getByTestId("chat-messages");
    const input = page.getByTestId("chat-input");
    const box = await list.boundingBox();
    const wheel = async (delta) => {
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, delta);
      await pause(400); // a wheel scroll may be animated
    };

    await input.fill("讲一个很长的故事");
    await input.press("Enter");
    await page.waitForFunction(
      () => {
        const element = document.querySelector('[data-testid="chat-messages"]');
        return element.scrollHeight - element.clientHeight > 900;
      },
      null,
      { timeout: 30000 },
    );

    // The reader scrolls up with the wheel to read: the place holds while the answer grows below it.
    await wheel(-600);
    await holds(page, list, "wheel");

    // Back at the end (at once: a wheel's animation may end short of an end that grew meanwhile),
    // the list follows the answer again.
    await list.evaluate((element) => element.scrollTo({ top: element.scrollHeight, behavior: "instant" }));
    const following = await streamed(page);
    await page.waitForFunction((count) => {
      const answers = [...document.querySelectorAll('[data-testid="message-assistant"] [data-testid="message-content"]')];
      return (answers.at(-1)?.textContent ?? "").split("段：").length - 1 > count + 2;
    }, following, { timeout: 10000 });
    await atEnd(page);

    // A key's scroll is animated, and a scroll set for the answer in the middle would cut it short:
    // a press on the list (beside the messages), then Page Up.
    await page.mouse.click(box.x + 4, box.y + 4);
    await page.keyboard.press("PageUp");
    await pause(400);
    await holds(page, list, "Page Up");

    // The answer cut off is kept; another conversation, and this one again, open at their end.
    await page.getByTestId("chat-stop").click();
    await page.getByTestId("chat-send").waitFor({ timeout: 10000 });
    await page.getByTestId("chat-tab-new").click();
    await tabs.nth(opened + 1).waitFor();
    await tabs.nth(opened).click();
    await page.waitForFunction(() => {
      const element = document.querySelector('[data-testid="chat-messages"]');
      return element && element.scrollHeight - element.clientHeight > 300;
    }, null, { timeout: 10000 });
    await atEnd(page);

    // Scrolled up again, a send takes the reader to the end, where the new answer is.
    await wheel(-800);
    assert.ok((await toEnd(list)) > 300);
    await input.fill("再说一句");
    await input.press("Enter");
    await page.getByTestId("message-assistant").last().getByTestId("message-content").filter({ hasText: "好的。" }).waitFor({ timeout: 10000 });
    await page.getByTestId("chat-send").waitFor({ timeout: 10000 });
    await atEnd(page);
  });
}

test("over a narrow window's chat the right panel folds on Escape and on a press beside it; its message count follows", { timeout: 60000 }, async () => {
  const { page } = layout;
  await page.setViewportSize({ width: 1000, height: 700 });
  const panel = page.getByTestId("right-panel");
  const count = () => panel.locator("dt", { hasText: "消息数" }).locator("xpath=following-sibling::dd[1]").textContent();
  // A long answer that ended opens the panel on its preview; the ones before were cut off.
  if (!(await panel.count())) await page.getByTestId("right-panel-open").click();
  await page.getByTestId("right-tab-overview").click();
  const before = Number(await count());
  assert.ok(before >= 4, `the panel counts ${before} messages`);

  const input = page.getByTestId("chat-input");
  await input.fill("还有一句");
  await input.press("Enter");
  await page.waitForFunction(
    (expected) => {
      const facts = [...document.querySelectorAll('[data-testid="right-panel"] dt')].find((term) => term.textContent === "消息数");
      return Number(facts?.nextElementSibling?.textContent) === expected;
    },
    before + 2,
    { timeout: 15000 },
  );

  await page.keyboard.press("Escape");
  await panel.waitFor({ state: "detached", timeout: 5000 });
  await page.getByTestId("right-panel-open").click();
  await panel.waitFor();
  // A press on the chat beside it (not on an answer, which a click hands to the panel again).
  await page.getByTestId("session-header").click({ position: { x: 8, y: 8 } });
  await panel.waitFor({ state: "detached", timeout: 5000 });

  // Wide enough for both side by side: the panel stays until its own button folds it.
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.getByTestId("right-panel-open").click();
  await panel.waitFor();
  await page.getByTestId("session-header").click({ position: { x: 8, y: 8 } });
  await page.keyboard.press("Escape");
  await page.waitForTimeout(300);
  assert.equal(await panel.count(), 1, "the panel beside the chat folded");
  await page.getByTestId("right-panel-close").click();
});
