// The reader's place while an answer streams, in a real page: the answer grows through the page's
// own streamed updates from a loopback provider. A reader who scrolls up keeps that place while the
// answer goes on; scrolling back to the end follows the answer again; a send goes back to the end.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { contentEvent, startChatProvider } from "./loopback.mjs";
import { connect, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

const pieces = 90;
const gap_ms = 150;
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

test("a reader who scrolls up while an answer streams keeps that place until scrolling back or sending", { timeout: 90000 }, async () => {
  const { page } = layout;
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.getByTestId("chat-new-session").click();
  await page.getByTestId("session-header").waitFor();
  const list = page.getByTestId("chat-messages");
  const input = page.getByTestId("chat-input");
  const toEnd = () => list.evaluate((element) => element.scrollHeight - element.scrollTop - element.clientHeight);
  const top = () => list.evaluate((element) => element.scrollTop);
  const streamed = () =>
    page.evaluate(() => ([...document.querySelectorAll('[data-testid="message-assistant"] [data-testid="message-content"]')].at(-1)?.textContent ?? "").split("段：").length - 1);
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

  // The reader scrolls up to read: the place holds while the answer grows below it.
  await wheel(-600);
  const held = await top();
  assert.ok((await toEnd()) > 300, `after the reader scrolled up the list stands ${await toEnd()} px from the end`);
  const before = await streamed();
  await pause(1500);
  assert.ok((await streamed()) > before, "the answer did not grow meanwhile, so the test shows nothing");
  assert.ok(Math.abs((await top()) - held) <= 2, `the list moved from ${held} to ${await top()} while the reader read`);

  // Back at the end (at once: a wheel's animation may end short of an end that grew meanwhile),
  // the list follows the answer again.
  await list.evaluate((element) => element.scrollTo({ top: element.scrollHeight, behavior: "instant" }));
  const following = await streamed();
  await page.getByTestId("chat-send").waitFor({ timeout: 30000 });
  assert.ok((await streamed()) > following, "the answer ended before the list could follow it");
  await page.waitForFunction(
    () => {
      const element = document.querySelector('[data-testid="chat-messages"]');
      return element.scrollHeight - element.scrollTop - element.clientHeight <= 2;
    },
    null,
    { timeout: 5000 },
  );

  // Scrolled up again, a send takes the reader to the end, where the new answer is.
  await wheel(-800);
  assert.ok((await toEnd()) > 300);
  await input.fill("再说一句");
  await input.press("Enter");
  await page.getByTestId("message-assistant").last().getByTestId("message-content").filter({ hasText: "好的。" }).waitFor({ timeout: 10000 });
  await page.getByTestId("chat-send").waitFor({ timeout: 10000 });
  await page.waitForFunction(
    () => {
      const element = document.querySelector('[data-testid="chat-messages"]');
      return element.scrollHeight - element.scrollTop - element.clientHeight <= 2;
    },
    null,
    { timeout: 5000 },
  );
});
