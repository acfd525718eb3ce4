// The MCP management dialog in a real page against the program in browser mode, as a new user
// works it: add a server by hand, start it, see its tools, stop it, delete it. The server is the
// real everything server from npm, found through an npm global folder that holds the repository's
// node_modules copy, so nothing is fetched.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, symlinkSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { connect, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

const source = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const shots = process.env.ORVANE_E2E_SCREENSHOTS;

let home;
let orvane;
let layout;
let page;
let call;

before(async () => {
  home = freshHome();
  const prefix = join(home.root, "npm-prefix");
  const scope = join(prefix, "lib", "node_modules", "@modelcontextprotocol");
  mkdirSync(scope, { recursive: true });
  symlinkSync(join(source, "node_modules", "@modelcontextprotocol", "server-everything"), join(scope, "server-everything"));
  orvane = await startOrvane({ home, env: { npm_config_prefix: prefix } });
  ({ call } = await connect(orvane));
  // The seeded servers would be contacted (and installed) by the dialog's refresh.
  for (const server of await call("get_mcp_servers")) await call("delete_mcp_server", { id: server.id });
  layout = await openMainLayout(orvane, "chat");
  page = layout.page;
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  home?.remove();
});

test("add a server, start it, see its tools, stop it, delete it", { timeout: 120000 }, async () => {
  await page.getByTestId("track-item-mcp").click();
  const dialog = page.getByTestId("dialog-mcp");
  await dialog.getByText("暂无 MCP 服务器,请从下方预设添加").waitFor();

  await dialog.getByTestId("mcp-add").click();
  await dialog.getByTestId("mcp-form-name").fill("Every Thing");
  await dialog.getByTestId("mcp-form-command").fill("npx");
  await dialog.getByTestId("mcp-form-args").fill('["-y", "@modelcontextprotocol/server-everything", "stdio"]');
  await dialog.getByTestId("mcp-form-save").click();

  // The id is the name without blanks in lower case; the reload's refresh lists its tools.
  const row = dialog.getByTestId("mcp-server-everything");
  await row.waitFor();
  await row.getByTestId("mcp-tools").getByText("echo", { exact: true }).waitFor({ timeout: 60000 });
  assert.match(await dialog.getByTestId("mcp-tool-count").innerText(), /^[1-9]\d*$/);
  if (shots) await page.screenshot({ path: join(shots, "mcp-dialog.png") });

  await row.getByTestId("mcp-start").click();
  await dialog.getByTestId("mcp-message").getByText(/✅ Every Thing 已启动 \(PID \d+\)/).waitFor();
  await row.getByText("●运行中").waitFor();

  await row.getByTestId("mcp-stop").click();
  await dialog.getByTestId("mcp-message").getByText(/✅ 已停止 \(PID \d+/).waitFor();
  await row.getByTestId("mcp-start").waitFor();

  await row.getByTestId("mcp-delete").click();
  await dialog.getByTestId("mcp-message").getByText("已删除 Every Thing").waitFor();
  await dialog.getByText("暂无 MCP 服务器,请从下方预设添加").waitFor();
});

test("link a server to a tool and write it into the tool's own configuration", { timeout: 120000 }, async () => {
  await call("add_mcp_server", { id: "every", name: "Every", transport: "stdio", command: "npx",
                                 args: '["-y", "@modelcontextprotocol/server-everything", "stdio"]' });
  // Reopened, so the dialog reads the new server.
  const track = page.getByTestId("track-item-mcp");
  await page.getByTestId("dialog-mcp").getByTitle("关闭").click();
  await track.click();
  const dialog = page.getByTestId("dialog-mcp");
  const links = dialog.getByTestId("mcp-links");
  // Only the tools that have an MCP section in their configuration get a row.
  for (const tool of ["claude-code", "codex", "gemini-cli", "opencode", "openclaw"]) await links.getByTestId(`mcp-link-${tool}`).waitFor();
  assert.equal(await links.locator(".mcp-link-row").count(), 5);

  const chip = links.getByTestId("mcp-link-claude-code-every");
  await chip.click();
  await links.locator('[data-testid="mcp-link-claude-code-every"][aria-pressed="true"]').waitFor();
  await links.getByTestId("mcp-sync-claude-code").click();
  await dialog.getByTestId("mcp-message").getByText("✅ 已写入 Claude Code 的 MCP 配置 (1 个服务器)").waitFor();
  if (shots) await page.screenshot({ path: join(shots, "mcp-tool-links.png") });

  const written = JSON.parse(readFileSync(join(home.env.HOME, ".claude.json"), "utf8"));
  assert.deepEqual(written.mcpServers, {
    every: { args: ["-y", "@modelcontextprotocol/server-everything", "stdio"], command: "npx" },
  });
  // Unlinked again, the write empties the tool's list.
  await chip.click();
  await links.locator('[data-testid="mcp-link-claude-code-every"][aria-pressed="false"]').waitFor();
  await links.getByTestId("mcp-sync-claude-code").click();
  await dialog.getByTestId("mcp-message").getByText("✅ 已写入 Claude Code 的 MCP 配置 (0 个服务器)").waitFor();
  assert.deepEqual(JSON.parse(readFileSync(join(home.env.HOME, ".claude.json"), "utf8")).mcpServers, {});
});

// With more servers than the dialog shows at once: Enter in the form saves it, and the message of a
// row's button far down the list is in sight where the user is.
test("Enter saves the form, and a row's message shows wherever the row is", { timeout: 120000 }, async () => {
  for (const server of await call("get_mcp_servers")) await call("delete_mcp_server", { id: server.id });
  for (let i = 0; i < 12; i++)
    await call("add_mcp_server", { id: `row${i}`, name: `Row ${i}`, transport: "http", url: `http://127.0.0.1:9/${i}` });
  await page.getByTestId("dialog-mcp").getByTitle("关闭").click();
  await page.getByTestId("track-item-mcp").click();
  const dialog = page.getByTestId("dialog-mcp");
  await dialog.getByTestId("mcp-server-row11").waitFor();

  await dialog.getByTestId("mcp-add").click();
  await dialog.getByTestId("mcp-form-name").fill("Typed Name");
  await dialog.getByTestId("mcp-form-transport").selectOption("http");
  await dialog.getByTestId("mcp-form-url").fill("http://127.0.0.1:9/typed");
  await dialog.getByTestId("mcp-form-url").press("Enter");
  await page.getByTestId("toast").filter({ hasText: "✅ 已保存" }).waitFor();
  await dialog.getByTestId("mcp-server-typedname").waitFor();
  assert.equal(await dialog.getByTestId("mcp-form").count(), 0, "the form closes once saved");

  const last = dialog.getByTestId("mcp-server-row11");
  await last.scrollIntoViewIfNeeded();
  await last.getByTestId("mcp-delete").click();
  const message = dialog.getByTestId("mcp-message");
  await message.getByText("已删除 Row 11").waitFor();
  await dialog.getByTestId("mcp-server-row11").waitFor({ state: "detached" });
  const shown = await dialog.boundingBox();
  const line = await message.boundingBox();
  assert.ok(line.y >= shown.y && line.y + line.height <= shown.y + shown.height, "the message line is inside the dialog's view");
  const covering = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest("[data-testid=mcp-message]") !== null,
                                       { x: line.x + line.width / 2, y: line.y + line.height / 2 });
  assert.ok(covering, "nothing covers the message line");
  if (shots) await page.screenshot({ path: join(shots, "mcp-message-line.png") });
});
