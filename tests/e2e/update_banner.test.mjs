// The update banner of the signed updater: its silent check finds a newer version, "立即更新"
// downloads the package, checks its signature with the update key, and says where it is left for a
// manual installation; a package whose signature does not match is refused and said so.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { listenOnLoopback } from "./loopback.mjs";
import { freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

let home;
let site;
let orvane;
let layout;
const files = {};
let signature;
const shots = process.env.ORVANE_E2E_SCREENSHOTS;

before(async () => {
  home = freshHome();
  const key = join(home.root, "update.key");
  const pub = join(home.root, "update.pub");
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", key], { stdio: "ignore" });
  const deb = join(home.root, "Orvane_9.9.9_amd64.deb");
  writeFileSync(deb, Buffer.concat([Buffer.from("!<arch>\n"), Buffer.alloc(200000, 3)]));
  execFileSync("minisign", ["-S", "-s", key, "-m", deb], { stdio: "ignore" });
  files["/Orvane_9.9.9_amd64.deb"] = readFileSync(deb);
  signature = readFileSync(`${deb}.minisig`).toString("base64");
  site = await listenOnLoopback(
    createServer((request, response) => {
      const path = request.url.split("?")[0];
      if (path === "/update.json") {
        response.setHeader("Content-Type", "application/json");
        return response.end(JSON.stringify({ version: "9.9.9", notes: "新版本", pub_date: "2026-12-01T00:00:00Z",
          platforms: { "linux-x86_64": { url: `${site.origin}/Orvane_9.9.9_amd64.deb`, signature } } }));
      }
      if (files[path]) return response.end(files[path]);
      response.statusCode = 404;
      response.end();
    }),
  );
  orvane = await startOrvane({
    home,
    env: { ORVANE_UPDATER_ENDPOINT: `${site.origin}/update.json`, ORVANE_UPDATER_PUBKEY: readFileSync(pub).toString("base64") },
  });
  layout = await openMainLayout(orvane, "chat");
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  await site?.close();
  home?.remove();
});

test("立即更新 leaves the verified package for a manual installation, and a bad signature is refused", { timeout: 60000 }, async () => {
  const page = layout.page;
  const banner = page.getByTestId("update-banner");
  await banner.getByText("发现新版本 v9.9.9").waitFor({ timeout: 20000 });
  await banner.getByText("当前 v0.2.1 · 下载并校验后请手动安装").waitFor();
  if (shots) await page.screenshot({ path: join(shots, "update-banner.png") });

  const goodSignature = signature;
  signature = Buffer.from("untrusted comment: x\nRWQ\ntrusted comment: x\nAAAA\n").toString("base64");
  await banner.getByRole("button", { name: "立即更新" }).click();
  const toast = page.getByTestId("toast");
  await toast.getByText(/^❌ 更新失败: /).waitFor({ timeout: 20000 });
  await banner.getByRole("button", { name: "立即更新" }).waitFor();

  signature = goodSignature;
  await banner.getByRole("button", { name: "立即更新" }).click();
  await toast.getByText(/^✅ 下载完成。请手动安装: /).waitFor({ timeout: 20000 });
  const path = (await toast.innerText()).split("请手动安装: ")[1].trim();
  assert.match(path, /\/Orvane_9\.9\.9_amd64\.deb$/);
  if (shots) await page.screenshot({ path: join(shots, "update-downloaded.png") });
  assert.deepEqual(readFileSync(path), files["/Orvane_9.9.9_amd64.deb"]);
  await banner.waitFor({ state: "detached" });
  assert.equal(orvane.exitCode(), null, "the program did not restart or end");
});
