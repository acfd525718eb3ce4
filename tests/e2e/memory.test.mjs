// The memory view in a real page against the program in browser mode: Claude Code's memory files
// listed from the fresh home, one searched, edited and saved to disk, the other deleted; and the
// recall settings (embedding provider, model, the provider's key) saved from the view.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { buildDir, connect, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

let home;
let orvane;
let layout;

before(async () => {
  home = freshHome();
  writeFileSync(join(home.env.HOME, "CLAUDE.md"), "# 规则\n- TODO: 用 pnpm\n");
  mkdirSync(join(home.env.HOME, ".claude"), { recursive: true });
  writeFileSync(join(home.env.HOME, ".claude", "MEMORY.md"), "旧的记忆\n");
  orvane = await startOrvane({ home });
  layout = await openMainLayout(orvane, "memory");
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  home?.remove();
});

test("a user finds, edits, saves and deletes memory files", async () => {
  const page = layout.page;
  await page.getByTestId("memory-panel").waitFor();
  const files = page.getByTestId("memory-file");
  await assert.doesNotReject(files.nth(1).waitFor());
  assert.deepEqual(await files.evaluateAll((rows) => rows.map((row) => row.querySelector(".memory-file-name")?.textContent)), [
    "📄 CLAUDE.md",
    "📄 MEMORY.md",
  ]);
  assert.match(await page.getByTestId("memory-content").textContent(), /TODO: 用 pnpm/);
  // Each row's delete button shows its whole label.
  const clipped = await page.getByTestId("memory-delete").evaluateAll((buttons) => buttons.filter((button) => button.scrollWidth > button.clientWidth).length);
  assert.equal(clipped, 0);

  await page.getByTestId("memory-search").fill("todo");
  await page.getByTestId("memory-search").press("Enter");
  assert.match(await page.getByTestId("memory-hits").textContent(), /CLAUDE\.md:2/);

  await page.getByTestId("memory-edit").click();
  await page.getByTestId("memory-editor").fill("# 规则\n- TODO: 用 pnpm\n- 新规则\n");
  await page.getByTestId("memory-save").click();
  await page.getByText("✅ 保存成功（1 行修改, +1 行）").waitFor();
  assert.equal(readFileSync(join(home.env.HOME, "CLAUDE.md"), "utf8"), "# 规则\n- TODO: 用 pnpm\n- 新规则\n");

  const artifacts = join(buildDir(), "test-artifacts");
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, "memory-view.png") });

  page.once("dialog", (dialog) => dialog.accept());
  await page.getByTestId("memory-delete").nth(1).click();
  await page.getByText("✅ 已删除 MEMORY.md").waitFor();
  assert.equal(existsSync(join(home.env.HOME, ".claude", "MEMORY.md")), false);
});

test("a user chooses the embedding provider and model for recall and gives it a key", async () => {
  const page = layout.page;
  await page.getByTestId("memory-recall-settings").click();
  const provider = page.getByTestId("embedding-provider");
  await provider.waitFor();
  // The backend's defaults while nothing is set.
  assert.equal(await provider.inputValue(), "volcengine");
  assert.equal(await page.getByTestId("embedding-model").inputValue(), "doubao-embedding-vision-251215");
  assert.equal(await page.getByTestId("embedding-key-current").textContent(), "未配置 Key");

  const key = "sk-e2e-embedding-0123456789";
  await page.getByTestId("embedding-model").fill("doubao-embedding-text-240715");
  await page.getByTestId("embedding-key").fill(key);
  await page.getByTestId("embedding-save").click();
  await page.getByTestId("embedding-message").getByText("✅ 召回设置已保存").waitFor();
  assert.match(await page.getByTestId("embedding-key-current").textContent(), /当前 Key：sk-e••••6789/);
  assert.equal(await page.getByTestId("embedding-key").inputValue(), "");
  assert.ok(!(await page.getByTestId("embedding-settings").textContent()).includes(key));
  await page.screenshot({ path: join(buildDir(), "test-artifacts", "memory-recall-settings.png") });

  const { call } = await connect(orvane);
  assert.equal(await call("get_setting", { key: "embedding_provider" }), "volcengine");
  assert.equal(await call("get_setting", { key: "embedding_model" }), "doubao-embedding-text-240715");
  const volcengine = (await call("get_providers")).find((row) => row.id === "volcengine");
  assert.equal(volcengine.api_key, key);
  // Stored as every provider key is: not in the clear in the database's files.
  const dataDir = join(home.env.XDG_DATA_HOME, "com.orvane.app");
  for (const name of readdirSync(dataDir).filter((entry) => /\.db/.test(entry)))
    assert.ok(!readFileSync(join(dataDir, name)).includes(key), name);

  await page.getByTestId("embedding-back").click();
  await page.getByTestId("memory-panel").waitFor();
});

test("the memory view's close button returns to the chat", async () => {
  const page = layout.page;
  const close = page.getByTestId("memory-close");
  await close.waitFor();
  await page.screenshot({ path: join(buildDir(), "test-artifacts", "memory-view-close.png") });
  await close.click();
  await page.getByTestId("view-memory").waitFor({ state: "detached" });
  await page.getByTestId("chat-view").waitFor();
});
