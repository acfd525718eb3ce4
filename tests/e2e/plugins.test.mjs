// The external plugins as a user meets them in the skills view: a plugin signed with a key made by
// `minisign -G` and an unsigned one, both real Python programs, listed with their tools and their
// signature state; a plugin added afterwards appears on refresh.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { buildDir, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

const fixture = join(dirname(fileURLToPath(import.meta.url)), "..", "ext_plugins", "fixtures", "test_plugin.py");
const artifacts = join(buildDir(), "test-artifacts");
let home;
let keys;
let orvane;
let layout;

// The test plugin in {HOME}/.orvane/plugins/{id}, answering list_tools and call_tool.
function installPlugin(id) {
  const folder = join(home.env.HOME, ".orvane", "plugins", id);
  mkdirSync(folder, { recursive: true });
  copyFileSync(fixture, join(folder, "test_plugin.py"));
  const manifest = join(folder, "plugin.json");
  // A signature covers the program and the script too, by their digests.
  const sha256 = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");
  const fields = {
    id, name: `Plugin ${id}`, version: "1.0.0", capabilities: ["text"], entry: "/usr/bin/python3", args: ["test_plugin.py", "serve"],
    sha256: { "/usr/bin/python3": sha256("/usr/bin/python3"), "test_plugin.py": sha256(join(folder, "test_plugin.py")) },
  };
  writeFileSync(manifest, `${JSON.stringify(fields)}\n`);
  return manifest;
}

before(async () => {
  home = freshHome();
  keys = join(home.root, "keys");
  mkdirSync(keys);
  execFileSync("minisign", ["-G", "-f", "-W", "-p", join(keys, "trusted.pub"), "-s", join(keys, "trusted.key")], { stdio: "ignore" });
  execFileSync("minisign", ["-S", "-s", join(keys, "trusted.key"), "-m", installPlugin("signed")], { stdio: "ignore" });
  installPlugin("plain");
  orvane = await startOrvane({ home, env: { ORVANE_PLUGIN_KEY_FILE: join(keys, "trusted.pub") } });
  // The skills view the plugins tab lives in fetches the market from the page: ORVANE_SITE_URL, a closed loopback port.
  layout = await openMainLayout(orvane, "chat");
  mkdirSync(artifacts, { recursive: true });
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  home?.remove();
});

test("the plugins tab lists signed and unsigned plugins with their tools and refreshes", async () => {
  const page = layout.page;
  await page.getByTestId("track-item-skills").click();
  await page.getByTestId("dialog-skills").waitFor();
  await page.getByTestId("skills-tab-plugins").click();
  await page.getByTestId("plugin-card").nth(1).waitFor({ timeout: 15000 });

  const cards = await page.getByTestId("plugin-card").allTextContents();
  assert.equal(cards.length, 2);
  const [plain, signed] = cards;
  assert.match(plain, /@plain/);
  assert.match(plain, /未签名/);
  assert.match(signed, /@signed/);
  assert.match(signed, /已验签/);
  for (const card of cards) {
    assert.match(card, /已连接 · 2 工具/);
    assert.match(card, /shout/);
  }
  await page.screenshot({ path: join(artifacts, "plugins-tab.png") });

  // A plugin whose manifest changed after signing is refused and shown so.
  const tampered = installPlugin("tampered");
  execFileSync("minisign", ["-S", "-s", join(keys, "trusted.key"), "-m", tampered], { stdio: "ignore" });
  writeFileSync(tampered, " ", { flag: "a" });
  await page.getByTestId("plugins-refresh").click();
  await page.getByTestId("plugin-card").nth(2).waitFor({ timeout: 15000 });
  const refused = page.getByTestId("plugin-card").filter({ hasText: "@tampered" });
  assert.match(await refused.textContent(), /签名失败/);
  assert.match(await refused.textContent(), /minisign 校验失败/);
  assert.match(await refused.textContent(), /未连接/);
});
