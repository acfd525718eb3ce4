// The chat input's screenshot and dropped documents as a user meets them. The program runs on a
// private Xvfb screen holding one xmessage window, so the capture and the window list are real:
// a rectangle is drawn, resized and moved, a free-hand outline is cut out with its corners clear,
// and a window is picked from the list. Dropped DOCX and PDF files become their text.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { connect, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

const shots = process.env.ORVANE_E2E_SCREENSHOTS;
const fixtures = new URL("../memory/fixtures/", import.meta.url).pathname;
const target = { title: "Screenshot target", width: 400, height: 200, left: 300, top: 200 };

let xvfb;
let xmessage;
let home;
let orvane;
let layout;
let page;
let call;

// A private X server: it picks a free display number itself and writes it once it is ready.
async function startXvfb() {
  const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    server.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    server.on("exit", () => reject(new Error("Xvfb ended before it was ready")));
  });
  return { server, display };
}

async function until(check, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

before(async () => {
  xvfb = await startXvfb();
  xmessage = spawn(
    "xmessage",
    ["-geometry", `${target.width}x${target.height}+${target.left}+${target.top}`, "-title", target.title, "-bg", "white", "a window to cut out"],
    { env: { ...process.env, DISPLAY: xvfb.display }, stdio: "ignore" },
  );
  home = freshHome();
  orvane = await startOrvane({ home, env: { DISPLAY: xvfb.display } });
  ({ call } = await connect(orvane));
  await until(async () => (await call("get_visible_windows")).some((w) => w.title === target.title), "the xmessage window");
  await call("create_chat_session", { toolId: "claude-code" });
  layout = await openMainLayout(orvane, "chat");
  page = layout.page;
  await page.setViewportSize({ width: 1000, height: 700 });
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  xmessage?.kill();
  xvfb?.server.kill();
  home?.remove();
});

// Opens the screenshot overlay and answers the shown image's box in page pixels.
async function openScreenshot() {
  await page.getByTestId("take-screenshot").click();
  const image = page.getByTestId("screenshot-stage").locator("img");
  await image.waitFor();
  await until(() => image.evaluate((img) => img.complete && img.naturalWidth > 0), "the captured image");
  return await image.boundingBox();
}

async function drag(from, to, steps = 8) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
}

const confirmButton = () => page.getByRole("button", { name: /^✓ 确认/ });

// The newest pending image's natural size and the alpha of its top-left pixel.
async function lastPendingImage() {
  const image = page.getByTestId("pending-attachments").locator("img").last();
  await image.waitFor();
  return await image.evaluate(async (img) => {
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext("2d");
    context.drawImage(img, 0, 0);
    return { width: img.naturalWidth, height: img.naturalHeight, cornerAlpha: context.getImageData(0, 0, 1, 1).data[3] };
  });
}

async function clearPending() {
  const pending = page.getByTestId("pending-attachments");
  while ((await pending.count()) > 0) await pending.getByTitle("移除").first().click();
}

test("a rectangle is drawn, resized by a handle, moved, and cut out at the image's scale", { timeout: 60000 }, async () => {
  const box = await openScreenshot();
  const scale = 1280 / box.width; // the screen shown fitted into the page
  await drag({ x: box.x + 100, y: box.y + 100 }, { x: box.x + 300, y: box.y + 200 });
  await confirmButton().getByText("✓ 确认 (200×100)").waitFor();
  for (const handle of ["nw", "n", "ne", "e", "se", "s", "sw", "w"]) await page.getByTestId(`screenshot-handle-${handle}`).waitFor();

  // The south-east corner pulled out, then the north handle pushed past the south side.
  const se = await page.getByTestId("screenshot-handle-se").boundingBox();
  await drag({ x: se.x + se.width / 2, y: se.y + se.height / 2 }, { x: box.x + 400, y: box.y + 250 });
  await confirmButton().getByText("✓ 确认 (300×150)").waitFor();
  const n = await page.getByTestId("screenshot-handle-n").boundingBox();
  await drag({ x: n.x + n.width / 2, y: n.y + n.height / 2 }, { x: box.x + 250, y: box.y + 400 });
  await confirmButton().getByText("✓ 确认 (300×10)").waitFor();
  const s = await page.getByTestId("screenshot-handle-s").boundingBox();
  await drag({ x: s.x + s.width / 2, y: s.y + s.height / 2 }, { x: box.x + 250, y: box.y + 300 });
  await confirmButton().getByText("✓ 确认 (300×60)").waitFor();

  // Moved by its inside far to the top-left: it stops at the image's corner with its size.
  await drag({ x: box.x + 250, y: box.y + 260 }, { x: box.x - 500, y: box.y - 500 });
  const moved = await page.locator(".screenshot-grip").boundingBox();
  assert.deepEqual([moved.x, moved.y, moved.width, moved.height], [box.x, box.y, 300, 60]);
  await confirmButton().getByText("✓ 确认 (300×60)").waitFor();
  if (shots) await page.screenshot({ path: join(shots, "screenshot-rectangle.png") });

  // A double-click inside confirms.
  await page.mouse.dblclick(box.x + 150, box.y + 30);
  await page.getByTestId("screenshot-overlay").waitFor({ state: "detached" });
  await page.getByText("截图已添加").waitFor();
  const cut = await lastPendingImage();
  assert.equal(cut.width, Math.round(300 * scale));
  assert.equal(cut.height, Math.round(60 * scale));
  await clearPending();
});

test("a free-hand outline is cut out by its bounding box with the outside left clear", { timeout: 60000 }, async () => {
  const box = await openScreenshot();
  await page.getByRole("button", { name: "自由", exact: true }).click();
  // A triangle: its bounding box's top-left corner lies outside it.
  const points = [
    { x: box.x + 300, y: box.y + 100 },
    { x: box.x + 500, y: box.y + 400 },
    { x: box.x + 100, y: box.y + 400 },
  ];
  await page.mouse.move(points[0].x, points[0].y);
  await page.mouse.down();
  for (const p of [...points.slice(1), points[0]]) await page.mouse.move(p.x, p.y, { steps: 20 });
  await page.mouse.up();
  await confirmButton().getByText(/✓ 确认 \((399|400)×(299|300)\)/).waitFor();
  if (shots) await page.screenshot({ path: join(shots, "screenshot-free.png") });
  await confirmButton().click();
  await page.getByText("截图已添加").waitFor();
  const cut = await lastPendingImage();
  assert.ok(Math.abs(cut.width - 400 * (1280 / box.width)) <= 3, JSON.stringify(cut));
  assert.equal(cut.cornerAlpha, 0);
  await clearPending();
});

test("a window picked from the list is cut out whole; Escape and a plain click leave without one", { timeout: 60000 }, async () => {
  const windows = await call("get_visible_windows");
  const listed = windows.find((w) => w.title === target.title);
  await openScreenshot();
  await page.getByRole("button", { name: "窗口", exact: true }).click();
  const pick = page.locator(".screenshot-window", { hasText: target.title });
  await pick.waitFor();
  if (shots) await page.screenshot({ path: join(shots, "screenshot-window.png") });
  await pick.click();
  await page.getByText("截图已添加").waitFor();
  const cut = await lastPendingImage();
  assert.ok(Math.abs(cut.width - (listed.right - listed.left)) <= 2, JSON.stringify({ cut, listed }));
  assert.ok(Math.abs(cut.height - (listed.bottom - listed.top)) <= 2, JSON.stringify({ cut, listed }));
  assert.equal(cut.cornerAlpha, 255);
  await clearPending();

  await openScreenshot();
  await page.keyboard.press("Escape");
  await page.getByTestId("screenshot-overlay").waitFor({ state: "detached" });
  const box = await openScreenshot();
  await page.mouse.click(box.x + 50, box.y + 50);
  await page.getByTestId("screenshot-overlay").waitFor({ state: "detached" });
  assert.equal(await page.getByTestId("pending-attachments").count(), 0);
});

// Drops files on the chat's message area as a file manager would, with their bytes and no path;
// a file given by `size` holds that many zero bytes.
async function dropFiles(files) {
  const transfer = await page.evaluateHandle((list) => {
    const data = new DataTransfer();
    for (const { name, bytes, size } of list) data.items.add(new File([bytes ? new Uint8Array(bytes) : new Uint8Array(size)], name));
    return data;
  }, files.map(({ name, bytes, size }) => ({ name, size, bytes: bytes && [...bytes] })));
  await page.getByTestId("chat-view").dispatchEvent("drop", { dataTransfer: transfer });
}

test("DOCX and PDF files dropped on the chat are attached as their text; a broken or too big one as a marker with the reason", { timeout: 60000 }, async () => {
  const docx = readFileSync(join(fixtures, "doc.docx"));
  const pdf = readFileSync(join(fixtures, "pages.pdf"));
  await dropFiles([
    { name: "报告.docx", bytes: docx },
    { name: "pages.pdf", bytes: pdf },
    { name: "broken.docx", bytes: Buffer.from("not a zip") },
    { name: "huge.pdf", size: 20 * 1024 * 1024 + 1 },
  ]);
  await page.getByText("已添加 4 个附件").waitFor();
  const pending = page.getByTestId("pending-attachments");
  const docxText = await call("parse_binary_file", { path: join(fixtures, "doc.docx") });
  const pdfText = await call("parse_binary_file", { path: join(fixtures, "pages.pdf") });
  assert.equal(await pending.getByText("📄 报告.docx").getAttribute("title"), `${docxText.length} 字`);
  assert.equal(await pending.getByText("📄 pages.pdf").getAttribute("title"), `${pdfText.length} 字`);
  assert.match(await pending.getByText("📎 broken.docx").getAttribute("title"), /^\[文件: broken\.docx — 解析失败: ZIP 解析失败: .+\]$/);
  assert.equal(await pending.getByText("📎 huge.pdf").getAttribute("title"), "[文件: huge.pdf — 解析失败: 文件过大（超过 20 MB），无法解析]");
  if (shots) await page.screenshot({ path: join(shots, "dropped-documents.png") });
  await clearPending();
});
