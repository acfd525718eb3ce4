// The providers view and its dialogs in a real page against the program in browser mode: a key
// typed in the key dialog, the quick configuration with a model list from a loopback provider,
// the quick switch of several tools, and the tools' own files that switching writes. The tests run
// in order on one start and one page, each building on the state the one before left.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, beforeEach, test } from "node:test";
import { freePort, listenOnLoopback } from "./loopback.mjs";
import { buildDir, connect, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

const first_key = "sk-e2e-first-0123456789abcdef";
const second_key = "sk-e2e-second-0123456789abcdef";
const other_key = "sk-e2e-other-0123456789abcdef";
const typed_key = "sk-e2e-typed-0123456789abcdef";
const relay_models = ["relay-chat-1", "relay-code-2", "relay-embedding-3"];

// The stand-in model provider: /v1/models for the right bearer key, a failing /broken/v1/models,
// and an update manifest that offers nothing newer, so the page's update check stays here too.
function startProvider() {
  const seen = [];
  const server = createServer((request, response) => {
    seen.push({ path: request.url, authorization: request.headers.authorization ?? "" });
    const reply = (status, body) => {
      response.writeHead(status, { "Content-Type": "application/json" });
      response.end(JSON.stringify(body));
    };
    if (request.url === "/update.json") return reply(200, { version: "0.0.1" });
    if (request.url === "/v1/models") {
      if (!request.headers.authorization?.startsWith("Bearer sk-e2e-")) return reply(401, { error: { message: "bad key" } });
      return reply(200, { object: "list", data: relay_models.map((id) => ({ id, object: "model", owned_by: "e2e" })) });
    }
    reply(500, { error: { message: "upstream down" } });
  });
  return listenOnLoopback(server).then((listening) => ({ ...listening, seen }));
}

// npm-based tools count as installed when their package lies in the program's tools folder.
function installTools(home, packages) {
  for (const name of packages) {
    const folder = join(home.env.XDG_DATA_HOME, "Orvane", "tools", "lib", "node_modules", name);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "package.json"), JSON.stringify({ name, version: "1.0.0" }));
  }
}

const readJson = (path) => JSON.parse(readFileSync(path, "utf8"));

let provider;
let home;
let orvane;
let layout;
let page;
let invoke;

before(async () => {
  provider = await startProvider();
  home = freshHome();
  installTools(home, ["@anthropic-ai/claude-code", "@openai/codex", "opencode-ai"]);
  const claude = join(home.env.HOME, ".claude");
  mkdirSync(claude, { recursive: true });
  writeFileSync(join(claude, "settings.json"), JSON.stringify({ theme: "dark", permissions: { allow: ["Bash(ls)"], deny: [] } }));
  chmodSync(join(claude, "settings.json"), 0o644);
  // Gemini CLI set up by the user: its folder and its command in ~/.local/bin, which the program's
  // PATH lacks; the program did not install it.
  mkdirSync(join(home.env.HOME, ".gemini"), { recursive: true });
  mkdirSync(join(home.env.HOME, ".local", "bin"), { recursive: true });
  writeFileSync(join(home.env.HOME, ".local", "bin", "gemini"), "#!/bin/sh\necho 0.9.1\n", { mode: 0o755 });
  orvane = await startOrvane({ home, env: { ORVANE_UPDATER_ENDPOINT: `${provider.origin}/update.json` } });

  invoke = (await connect(orvane)).call;
  // The relay serves the forms of the tools switched to it here: Claude Code's and Codex's.
  const relay_base = `${provider.origin}/v1`;
  await invoke("add_provider", {
    id: "e2e-relay", name: "E2E Relay", baseUrl: relay_base, icon: "🧪", category: "relay",
    apiForms: { "openai-chat": relay_base, "openai-responses": relay_base, anthropic: relay_base },
  });
  await invoke("add_provider", { id: "e2e-other", name: "E2E Other", baseUrl: `${provider.origin}/broken/v1`, icon: "🧫", category: "relay" });
  await invoke("set_provider_api_key", { providerId: "e2e-other", apiKey: other_key });
  await invoke("add_provider", { id: "e2e-fresh", name: "E2E Fresh", baseUrl: `${provider.origin}/v1`, icon: "🌱", category: "relay" });

  layout = await openMainLayout(orvane, "providers");
  page = layout.page;
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  home?.remove();
  await provider?.close();
});

// Each test starts on the layout without a dialog, whatever the one before left open.
beforeEach(async () => {
  const masks = page.locator(".modal-mask");
  while ((await masks.count()) > 0) await masks.last().click({ position: { x: 4, y: 4 } });
});

const toast = (text) => page.getByTestId("toast").filter({ hasText: text }).waitFor({ timeout: 10000 });

test("a key typed in the key dialog is stored, and the provider becomes Claude Code's with its settings file written", async () => {
  const card = page.getByTestId("provider-card-e2e-relay");
  await card.getByTestId("provider-switch").click();
  await page.getByTestId("api-key-input").fill(`  ${first_key}  `);
  await page.getByTestId("api-key-save").click();
  // The user's file was readable by everyone: the key goes in only once it is the owner's alone.
  await toast("⚠️ API Key 已保存,Provider 已切换；");
  await toast("中写有密钥，已取消同组和其他用户的访问权限（0644 → 0600）");
  assert.equal(statSync(join(home.env.HOME, ".claude", "settings.json")).mode & 0o777, 0o600);
  await card.getByTestId("provider-active-badge").waitFor();
  await card.getByText("✓ 已配置").waitFor();

  const stored = (await invoke("get_providers")).find((row) => row.id === "e2e-relay");
  assert.equal(stored.api_key, first_key);
  const settings = readJson(join(home.env.HOME, ".claude", "settings.json"));
  // Claude Code appends "/v1/messages" itself: the provider's "/v1" is left out.
  assert.equal(settings.env.ANTHROPIC_BASE_URL, provider.origin);
  assert.equal(settings.env.ANTHROPIC_API_KEY, first_key);
  assert.equal(settings.theme, "dark", "the user's own members stay");
  assert.deepEqual(settings.permissions, { allow: ["Bash(ls)"], deny: [] });
});

test("quick configuration fetches the provider's models from it, stores the key and model, and a switch keeps that model", async () => {
  await page.getByTestId("track-item-quick-config").click();
  const card = page.getByTestId("quick-config-e2e-relay");
  await card.getByTestId("model-refresh").click();
  await toast(`获取到 ${relay_models.length} 个模型`);
  assert.ok(provider.seen.some((hit) => hit.path === "/v1/models" && hit.authorization === `Bearer ${first_key}`));
  await card.getByTestId("model-picker-box").click();
  await card.locator('[data-model="relay-code-2"]').click();
  await card.getByTestId("quick-config-key").fill(second_key);
  await card.getByTestId("quick-config-save").click();
  await toast("✅ E2E Relay 配置已保存");
  assert.equal(await invoke("get_provider_default_model", { providerId: "e2e-relay" }), "relay-code-2");
  await page.getByTestId("dialog-quick-config").getByTitle("关闭").click();

  await page.getByTestId("track-item-quick-switch").click();
  const row = page.getByTestId("quick-switch-claude-code");
  await row.getByTestId("quick-switch-select").selectOption("e2e-relay");
  await row.getByTestId("quick-switch-apply").click();
  await toast("✅ Claude Code → E2E Relay");
  const settings = readJson(join(home.env.HOME, ".claude", "settings.json"));
  assert.equal(settings.env.ANTHROPIC_API_KEY, second_key);
  assert.equal(settings.theme, "dark");
  // The provider's only mapping row is Claude Code's: the switch kept the model stored before it.
  assert.equal(await invoke("get_provider_default_model", { providerId: "e2e-relay" }), "relay-code-2");
  await page.getByTestId("dialog-quick-switch").getByText("关闭", { exact: true }).click();
});

test("quick configuration of a provider without a stored key fetches its models with the key typed into its card", async () => {
  await page.getByTestId("track-item-quick-config").click();
  const card = page.getByTestId("quick-config-e2e-fresh");
  await card.getByTestId("quick-config-key").fill(typed_key);
  await card.getByTestId("model-refresh").click();
  await card.getByTestId("model-picker-box").click();
  await card.locator('[data-model="relay-chat-1"]').waitFor({ timeout: 10000 });
  assert.ok(provider.seen.some((hit) => hit.path === "/v1/models" && hit.authorization === `Bearer ${typed_key}`));
  await page.screenshot({ path: join(buildDir(), "test-artifacts", "quick-config-typed-key.png") });
  // Asking is not saving: the key is stored only by "保存配置".
  assert.ok(!(await invoke("get_providers")).find((row) => row.id === "e2e-fresh").api_key);
  await page.getByTestId("dialog-quick-config").getByTitle("关闭").click();
});

test("quick switch moves several tools, and refuses a provider without key", async () => {
  await page.getByTestId("track-item-quick-switch").click();
  const dialog = page.getByTestId("dialog-quick-switch");
  const codex = dialog.getByTestId("quick-switch-codex");
  const opencode = dialog.getByTestId("quick-switch-opencode");
  // The tool the user set up is listed too, marked as not the program's copy.
  await dialog.getByTestId("quick-switch-gemini-cli").getByTestId("quick-switch-unmanaged").getByText("自行安装 · 不由本程序管理").waitFor();
  assert.equal(await codex.getByTestId("quick-switch-unmanaged").count(), 0);

  await opencode.getByTestId("quick-switch-select").selectOption("kimi");
  await opencode.getByTestId("quick-switch-apply").click();
  await toast("尚未配置 API Key");

  await codex.getByTestId("quick-switch-select").selectOption("e2e-relay");
  await codex.getByTestId("quick-switch-apply").click();
  await toast("✅ Codex → E2E Relay");
  await opencode.getByTestId("quick-switch-select").selectOption("e2e-other");
  await opencode.getByTestId("quick-switch-apply").click();
  await toast("✅ OpenCode → E2E Other");
  await codex.getByText("当前: E2E Relay").waitFor();
  await opencode.getByText("当前: E2E Other").waitFor();

  const relay = (await invoke("get_providers")).find((row) => row.id === "e2e-relay");
  const codexConfig = readJson(join(home.env.HOME, ".codex", "config.json"));
  assert.equal(codexConfig.base_url, `${provider.origin}/v1`);
  assert.equal(codexConfig.api_key, relay.api_key);
  const opencodeConfig = readJson(join(home.env.HOME, ".opencode", "config.json"));
  assert.deepEqual(opencodeConfig.provider, { api_key: other_key, base_url: `${provider.origin}/broken/v1`, name: "custom" });
  const tools = await invoke("get_cli_tools");
  assert.equal(tools.find((tool) => tool.id === "codex").active_provider_id, "e2e-relay");
  assert.equal(tools.find((tool) => tool.id === "opencode").active_provider_id, "e2e-other");
  await dialog.getByText("关闭", { exact: true }).click();
});

test("fetching every provider's models counts the failing provider as a failure", async () => {
  await page.getByTestId("track-item-quick-config").click();
  await page.getByTestId("fetch-all-models").click();
  await toast("模型拉取完成：1 个成功，1 个失败");
  const card = page.getByTestId("quick-config-e2e-relay");
  await card.getByTestId("model-picker-box").click();
  assert.deepEqual(await card.getByTestId("model-option").evaluateAll((items) => items.map((item) => item.dataset.model)), relay_models);
});

test("a provider that cannot be reached is reported in Chinese, not in the HTTP library's words", async () => {
  const port = await freePort();
  await invoke("add_provider", { id: "e2e-gone", name: "E2E Gone", baseUrl: `http://127.0.0.1:${port}/v1`, icon: "🕳", category: "relay" });
  await invoke("set_provider_api_key", { providerId: "e2e-gone", apiKey: "sk-e2e-gone" });
  await page.reload();
  await page.getByTestId("main-layout").waitFor();
  await page.getByTestId("track-item-quick-config").click();
  await page.getByTestId("quick-config-e2e-gone").getByTestId("model-refresh").click();
  await toast("刷新失败: 请求失败: 无法连接到服务器");
  await page.screenshot({ path: join(buildDir(), "test-artifacts", "provider-unreachable.png") });
});
