// Scheduled jobs as the chat shows them, with the program's own scheduler: two jobs that fire in the
// same second each remind at every firing.
import assert from "node:assert/strict";
import { test } from "node:test";
import { connect, openMainLayout, startOrvane } from "./orvane_process.mjs";

// Longer than the 5 s within which a trigger of the same job counts as delivered again.
const period_s = 6;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test("two jobs that fire in the same second both remind in the chat, at every firing", { timeout: 60000 }, async () => {
  const orvane = await startOrvane();
  let layout;
  try {
    const { call } = await connect(orvane);
    layout = await openMainLayout(orvane, "chat");
    const { page } = layout;
    await page.getByTestId("chat-new-session").click();
    await page.getByTestId("session-header").waitFor();
    for (const [id, message] of [["cron_water", "喝水"], ["cron_stand", "起来走走"]])
      await call("add_cron_job", { id, toolId: "claude-code", name: message, cronExpr: `*/${period_s} * * * * *`, message });

    const reminders = (message) =>
      page.evaluate(
        (text) => [...document.querySelectorAll('[data-testid="message-user"] [data-testid="message-content"]')].filter((node) => node.textContent === text).length,
        message,
      );
    // Counted halfway between two firings, so no firing is on its way.
    const counts = async () => {
      const into = (Date.now() / 1000) % period_s;
      await pause(((period_s / 2 - into + period_s) % period_s) * 1000);
      return [await reminders("喝水"), await reminders("起来走走")];
    };
    const deadline = Date.now() + 30000;
    let seen = await counts();
    while (Math.min(...seen) < 3 && Date.now() < deadline) seen = await counts();
    assert.ok(seen[0] >= 3, `the first job reminded ${seen[0]} times`);
    assert.deepEqual(seen, [seen[0], seen[0]], `the jobs reminded ${seen.join(" and ")} times`);
    assert.equal(await page.getByText("这是您的定时任务触发提醒").count(), seen[0] * 2);
  } finally {
    await layout?.close();
    await orvane.stop();
  }
});
