// The agent management view in a real page against the program in browser mode: a managed tool
// installed through real npm from a local registry with the progress dialog, upgraded, diagnosed
// and uninstalled as a user clicks through it, and an install npm cannot do reported as npm says.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startLocalRegistry } from "../peers/local_registry.mjs";
import { buildDir, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

const artifacts = join(buildDir(), "test-artifacts");

let registry;
let storage;
let home;
let orvane;
let layout;
let page;

// Publishes a tiny package under Codex's name whose command prints its version. npm runs
// asynchronously: the registry lives in this process and must keep answering meanwhile.
async function publishCodex(version) {
  const dir = join(storage, `codex-${version}`);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "package.json"), JSON.stringify({ name: "@openai/codex", version, bin: { codex: "cli.js" } }));
  writeFileSync(join(dir, "cli.js"), `#!/usr/bin/env node\nconsole.log("codex-cli ${version}");\n`, { mode: 0o755 });
  const host = registry.url.slice("http:".length);
  writeFileSync(join(storage, "npmrc"), `${host}:_authToken=e2e\nupdate-notifier=false\naudit=false\nfund=false\n`);
  await new Promise((resolve, reject) =>
    execFile(
      "npm",
      ["publish", "--registry", registry.url, "--userconfig", join(storage, "npmrc")],
      { cwd: dir, timeout: 60000, env: { ...process.env, HOME: storage, npm_config_cache: join(storage, "npm-cache") } },
      (error, _stdout, stderr) => (error ? reject(new Error(`npm publish ${version}: ${stderr}`)) : resolve()),
    ),
  );
}

const packageDir = () => join(home.env.XDG_DATA_HOME, "Orvane", "tools", "lib", "node_modules", "@openai", "codex");
const installedVersion = () => JSON.parse(readFileSync(join(packageDir(), "package.json"), "utf8")).version;
const toast = (text) => page.getByTestId("toast").filter({ hasText: text });

before(async () => {
  storage = mkdtempSync(join(tmpdir(), "orvane-registry-"));
  registry = await startLocalRegistry(join(storage, "server"));
  await publishCodex("1.0.0");
  home = freshHome();
  const local = registry.url.replace(/\/$/, "");
  orvane = await startOrvane({
    home,
    env: {
      ORVANE_NPM_REGISTRY_URL: local,
      ORVANE_NPM_MIRROR_URL: local,
      ORVANE_TOOL_BUNDLE_URL: "file:///nonexistent/manifest.json",
      ORVANE_UPDATER_ENDPOINT: `${local}/-/none`,
    },
  });
  layout = await openMainLayout(orvane, "agent-management");
  page = layout.page;
  mkdirSync(artifacts, { recursive: true });
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  home?.remove();
  await registry?.close();
  if (storage) rmSync(storage, { recursive: true, force: true });
});

test("a missing tool installs with the progress dialog, then upgrades to the newer version", { timeout: 240000 }, async () => {
  const card = page.getByTestId("agent-card-codex");
  await card.getByTestId("agent-installed-codex").getByText("未安装").waitFor({ timeout: 60000 });
  await card.getByTestId("agent-latest-codex").getByText("1.0.0").waitFor({ timeout: 60000 });
  await page.screenshot({ path: join(artifacts, "agent-manager.png") });

  await card.getByTestId("agent-install-codex").click();
  const dialog = page.getByTestId("install-progress");
  await dialog.getByTestId("install-log").getByText("[start] 准备安装 @openai/codex...").waitFor({ timeout: 60000 });
  await dialog.getByTestId("install-step").getByText("✅ 安装完成").waitFor({ timeout: 180000 });
  // Read first: the dialog closes itself 1.5 s after the install, and a screenshot on a busy machine takes longer.
  const logLines = (await dialog.getByTestId("install-log").textContent()).split("\n");
  await page.screenshot({ path: join(artifacts, "agent-install-done.png") });
  // npm's once-a-second heartbeat counts up on one line instead of filling the log.
  assert.equal(logLines.filter((line, at) => line.startsWith("[working] ") && logLines[at - 1]?.startsWith("[working] ")).length, 0);
  // The program's npm cache is fresh: the package was downloaded, not taken from the cache.
  assert.ok(logLines.includes("[downloading] 已下载 @openai/codex 1.0.0"), logLines.join("\n"));
  assert.deepEqual(logLines.filter((line) => line.includes("从缓存")), []);
  await toast("✅ Codex 安装完成 (@openai/codex)").waitFor();
  assert.equal(installedVersion(), "1.0.0");
  await card.getByTestId("agent-installed-codex").getByText("✓ 已安装").waitFor({ timeout: 10000 });
  await card.getByTestId("agent-local-codex").getByText("1.0.0").waitFor({ timeout: 30000 });
  await dialog.waitFor({ state: "detached", timeout: 10000 });

  await publishCodex("1.0.1");
  await page.getByTestId("agent-refresh").click();
  await card.getByTestId("agent-upgrade-codex").getByText("🔄 升级").waitFor({ timeout: 60000 });
  await page.getByTestId("agent-upgrade-all").getByText("🔄 全部升级 (1)").waitFor();
  await card.getByTestId("agent-upgrade-codex").click();
  await dialog.getByTestId("install-step").getByText("✅ 升级完成").waitFor({ timeout: 180000 });
  assert.equal(installedVersion(), "1.0.1");
  await card.getByTestId("agent-local-codex").getByText("1.0.1").waitFor({ timeout: 30000 });
  await card.getByTestId("agent-upgrade-codex").getByText("✓ 已最新").waitFor();
});

test("a package the registry does not have fails with npm's reason in the dialog", { timeout: 120000 }, async () => {
  const card = page.getByTestId("agent-card-gemini-cli");
  await card.getByTestId("agent-install-gemini-cli").click();
  const dialog = page.getByTestId("install-progress");
  await dialog.getByTestId("install-step").getByText("❌ 安装失败").waitFor({ timeout: 90000 });
  const error = await dialog.getByTestId("install-error").textContent();
  assert.match(error, /^安装失败: .*(404|not found|Not Found)/i);
  await toast("❌ Gemini CLI 安装失败").waitFor();
  await page.screenshot({ path: join(artifacts, "agent-install-failed.png") });
  await dialog.waitFor({ state: "detached", timeout: 10000 });
  await card.getByTestId("agent-installed-gemini-cli").getByText("未安装").waitFor();
});

test("diagnosis and uninstall of the installed tool", { timeout: 120000 }, async () => {
  const card = page.getByTestId("agent-card-codex");
  await card.getByTestId("agent-diagnose-codex").click();
  const box = card.getByTestId("agent-diagnosis-codex");
  await box.getByText("诊断结果：").waitFor({ timeout: 30000 });
  // The one copy lives in the tools folder, which is not on this PATH: no conflict, no default.
  assert.equal(await box.textContent(), "诊断结果：✅ 无冲突");
  await page.screenshot({ path: join(artifacts, "agent-diagnosis.png") });

  page.once("dialog", (confirm) => confirm.accept());
  await card.getByTestId("agent-uninstall-codex").click();
  await toast("✅ Codex 卸载完成").waitFor({ timeout: 60000 });
  assert.equal(existsSync(packageDir()), false);
  await card.getByTestId("agent-installed-codex").getByText("未安装").waitFor({ timeout: 30000 });
});
