// What the tools' views say on a machine without a network, in a real page against the program in
// browser mode: a newest version that could not be looked up never reads as up to date (一键管理
// and 版本更新), and the download dialog of each tool speaks of that tool.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

let home;
let orvane;
let layout;
let page;

before(async () => {
  home = freshHome();
  // Claude Code installed by the program: its package and command in the tools folder.
  const tools = join(home.env.XDG_DATA_HOME, "Orvane", "tools");
  const claude = join(tools, "lib", "node_modules", "@anthropic-ai", "claude-code");
  mkdirSync(claude, { recursive: true });
  writeFileSync(join(claude, "package.json"), JSON.stringify({ name: "@anthropic-ai/claude-code", version: "2.0.14" }));
  mkdirSync(join(tools, "bin"), { recursive: true });
  writeFileSync(join(tools, "bin", "claude"), "#!/bin/sh\necho 2.0.14\n", { mode: 0o755 });
  // The registries, the mirror and the maker's site are loopback ports nobody listens on.
  orvane = await startOrvane({ home });
  layout = await openMainLayout(orvane, "agent-management");
  page = layout.page;
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  home?.remove();
});

test("offline, 一键管理 says the newest versions could not be looked up and nothing is up to date", { timeout: 60000 }, async () => {
  const view = page.getByTestId("view-agent-management");
  const claude = page.getByTestId("agent-card-claude-code");
  await claude.getByTestId("agent-latest-claude-code").getByText("未联网，无法获取").waitFor({ timeout: 30000 });
  assert.equal(await claude.getByTestId("agent-local-claude-code").textContent(), "2.0.14");
  assert.equal(await claude.getByTestId("agent-status-claude-code").textContent(), "无法检查（未联网）");
  assert.equal(await claude.getByTestId("agent-upgrade-claude-code").textContent(), "⚠️ 无法检查（未联网）");
  assert.equal(await page.getByTestId("agent-upgrade-all").textContent(), "⚠️ 无法检查（未联网）");
  assert.equal(await page.getByTestId("agent-latest-codex").textContent(), "未联网，无法获取");
  // Claude Desktop is not on npm: it has no newest version to miss.
  assert.equal(await page.getByTestId("agent-latest-claude-desktop").textContent(), "—");
  const text = await view.textContent();
  assert.doesNotMatch(text, /已最新|获取失败/);
});

test("offline, 版本更新 warns that it could not check instead of showing ✅", { timeout: 30000 }, async () => {
  await page.getByTestId("track-item-check-update").click();
  const dialog = page.getByTestId("dialog-version");
  await dialog.getByText("无法检查（未联网）").waitFor({ timeout: 20000 });
  assert.equal(await dialog.locator(".version-icon").textContent(), "⚠️");
  assert.doesNotMatch(await dialog.textContent(), /✅/);
  await dialog.getByRole("button", { name: "关闭" }).click();
  await dialog.waitFor({ state: "detached" });
});

test("each tool's download dialog speaks of that tool", { timeout: 60000 }, async (t) => {
  const providers = await openMainLayout(orvane, "providers");
  t.after(() => providers.close());
  const page = providers.page;
  // The providers view of Claude Desktop, as its "/model" opens it.
  await providers.browser.addInitScript(() => localStorage.setItem("orvane-active-tool", "claude-desktop"));
  await page.reload();
  await page.getByTestId("providers-download").click();
  const dialog = page.getByTestId("download-dialog");
  await dialog.getByText("📥 下载安装 - Claude Desktop").waitFor();
  assert.equal(await dialog.getByTestId("download-command").count(), 0);
  assert.match(await dialog.getByTestId("download-way").textContent(), /Claude Desktop 不通过 npm 安装/);
  assert.doesNotMatch(await dialog.textContent(), /claude-code/);
  for (const [id, name, way] of [
    ["deepseek-cli", "DeepSeek CLI", /内置工具，无需安装/],
    ["grok-build", "Grok Build", /「一键管理」/],
    ["qoder-cli", "Qoder CLI", /npm install -g @qoder-ai\/qodercli/],
  ]) {
    await dialog.getByTestId(`download-other-${id}`).click();
    await dialog.getByText(`📥 下载安装 - ${name}`).waitFor();
    assert.match(await dialog.getByTestId("download-way").textContent(), way, id);
  }
});
