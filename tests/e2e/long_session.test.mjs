// A long stored conversation opened from the history in a real page: the chat stands at its newest
// message once every message has its final height, not where the first layout put the end.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { deflateSync } from "node:zlib";
import { connect, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

const exchanges = 250; // 500 messages

// A 320 × 200 grey PNG: a screenshot's box has no height until the page has decoded it.
function screenshotUrl() {
  const [width, height] = [320, 200];
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const framed = Buffer.alloc(body.length + 8);
    framed.writeUInt32BE(data.length, 0);
    body.copy(framed, 4);
    framed.writeUInt32BE(crc(body), body.length + 4);
    return framed;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 0, 0, 0, 0], 8); // 8-bit greyscale
  const rows = Buffer.alloc((width + 1) * height, 0x80);
  for (let y = 0; y < height; y++) rows[y * (width + 1)] = 0;
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${png.toString("base64")}`;
}
const screenshot = screenshotUrl();

// Answers of many heights: code blocks, tables, lists and long paragraphs, as a real session has.
function answerText(n) {
  const kind = n % 4;
  if (kind === 0) return `回答 ${n}：\n\n\`\`\`ts\n${Array.from({ length: 12 }, (_, i) => `const v${i} = ${n} + ${i};`).join("\n")}\n\`\`\``;
  if (kind === 1) return `回答 ${n}：\n\n| 列 | 值 |\n| --- | --- |\n${Array.from({ length: 6 }, (_, i) => `| 第${i}行 | ${n * i} |`).join("\n")}`;
  if (kind === 2) return `回答 ${n}：\n\n${Array.from({ length: 8 }, (_, i) => `- 要点 ${i}：${"说明文字".repeat(6)}`).join("\n")}`;
  return `回答 ${n}：${"这是一段较长的说明，用来撑开消息的高度。".repeat(12)}`;
}

let home;
let orvane;
let layout;
let sessionId;

before(async () => {
  home = freshHome();
  orvane = await startOrvane({ home });
  const invoke = (await connect(orvane)).call;
  const session = await invoke("create_chat_session", { toolId: "claude-code", userId: null });
  sessionId = session.id;
  for (let n = 0; n < exchanges; n++) {
    const question = n % 10 === 0 ? `问题 ${n}\n\n![截图](${screenshot})` : `问题 ${n}`;
    await invoke("send_chat_message", { sessionId, role: "user", content: question });
    await invoke("send_chat_message", { sessionId, role: "assistant", content: answerText(n) });
  }
  await invoke("rename_chat_session", { sessionId, title: "长对话" });
  layout = await openMainLayout(orvane, "recent");
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  home?.remove();
});

test("a session of 500 messages opened from the history stands at its newest message", async () => {
  const { page } = layout;
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByTestId("history-card").filter({ hasText: "长对话" }).click();
  const list = page.getByTestId("chat-messages");
  const newest = list.getByTestId("message-assistant").last();
  await newest.filter({ hasText: `回答 ${exchanges - 1}` }).waitFor({ timeout: 15000 });
  assert.equal(await list.getByTestId("message-content").count(), exchanges * 2);

  // It opens at its end rather than scrolling there, and stays there while images decode and
  // late layout settles; the list has not been touched since it opened.
  const toEnd = () => list.evaluate((element) => element.scrollHeight - element.scrollTop - element.clientHeight);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  assert.ok((await toEnd()) <= 2, `just opened, the list stands ${await toEnd()} px short of its end`);
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(1500);
  assert.ok((await toEnd()) <= 2, `settled, the list stands ${await toEnd()} px short of its end`);
  const [box, shown] = await Promise.all([newest.boundingBox(), list.boundingBox()]);
  assert.ok(box.y + box.height <= shown.y + shown.height + 1 && box.y + box.height > shown.y, "the newest answer is in view");

  // A message that grows later (as an image does once decoded) keeps the list at its end; after the
  // reader scrolls up, it no longer pulls the reader back.
  const grow = (where) =>
    list.evaluate((element, index) => {
      const filler = document.createElement("div");
      filler.style.height = "400px";
      element.children[index < 0 ? element.children.length + index : index].append(filler);
    }, where);
  await grow(-3);
  await page.waitForTimeout(300);
  assert.ok((await toEnd()) <= 2, `after a late growth the list stands ${await toEnd()} px short of its end`);
  // The reader's own scroll: the wheel over the list.
  const shownBox = await list.boundingBox();
  await page.mouse.move(shownBox.x + shownBox.width / 2, shownBox.y + shownBox.height / 2);
  await page.mouse.wheel(0, -600);
  await page.waitForTimeout(400);
  await grow(0);
  await page.waitForTimeout(300);
  assert.ok((await toEnd()) > 400, `the list stays where the reader put it (${await toEnd()} px from the end)`);
});
