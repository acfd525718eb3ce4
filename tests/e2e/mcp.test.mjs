// The MCP management dialog in a real page against the program in browser mode, as a new user
// works it: add a server by hand, start it, see its tools, stop it, delete it. The server is the
// real everything server from npm, found through an npm global folder that holds the repository's
// node_modules copy, so nothing is fetched.
import assert from "node:assert/strict";
import { mkdirSync, symlinkSync } from "node:fs";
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

before(async () => {
  home = freshHome();
  const prefix = join(home.root, "npm-prefix");
  const scope = join(prefix, "lib", "node_modules", "@modelcontextprotocol");
  mkdirSync(scope, { recursive: true });
  symlinkSync(join(source, "node_modules", "@modelcontextprotocol", "server-everything"), join(scope, "server-everything"));
  orvane = await startOrvane({ home, env: { npm_config_prefix: prefix } });
  const { call } = await connect(orvane);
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
