// The online services as a new user meets them, against a loopback stand-in of the maker's site:
// the version check offers the update, the download is verified against a key made by
// `minisign -G` and left for a manual installation, a login fills the avatar, and the theme sticks.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { listenOnLoopback } from "./loopback.mjs";
import { connect, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

const shots = process.env.ORVANE_E2E_SCREENSHOTS;
const package_path = "/wp-content/downloads/Orvane_9.9.9_amd64.deb";

let home;
let site;
let orvane;
let layout;
let page;
const files = {};

before(async () => {
  home = freshHome();
  const keyDir = home.root;
  execFileSync("minisign", ["-G", "-W", "-p", join(keyDir, "update.pub"), "-s", join(keyDir, "update.key")], { stdio: "ignore" });
  const deb = join(keyDir, "Orvane_9.9.9_amd64.deb");
  writeFileSync(deb, Buffer.concat([Buffer.from("!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n"), Buffer.alloc(300000, 7)]));
  execFileSync("minisign", ["-S", "-s", join(keyDir, "update.key"), "-m", deb], { stdio: "ignore" });
  files[package_path] = readFileSync(deb);
  files[`${package_path}.minisig`] = readFileSync(`${deb}.minisig`);

  site = await listenOnLoopback(
    createServer((request, response) => {
      // The page calls the site from its own origin.
      response.setHeader("Access-Control-Allow-Origin", "*");
      response.setHeader("Access-Control-Allow-Headers", "Content-Type, Authorization");
      if (request.method === "OPTIONS") return response.end();
      const path = request.url.split("?")[0];
      if (path === "/orvane-cn/") return response.end(`<a href="${package_path.slice(1)}">Orvane 9.9.9</a>`);
      if (files[path]) return response.end(files[path]);
      if (path === "/orvane-login.php") {
        let body = "";
        request.on("data", (chunk) => (body += chunk));
        request.on("end", () => {
          const { username, password } = JSON.parse(body);
          response.setHeader("Content-Type", "application/json");
          response.end(
            JSON.stringify(
              password === "right"
                ? { success: true, id: 42, name: username, avatar_urls: { 48: "" } }
                : { success: false, error: "密码错误" },
            ),
          );
        });
        return;
      }
      response.statusCode = 404;
      response.end("no route");
    }),
  );
  orvane = await startOrvane({
    home,
    env: { ORVANE_SITE_URL: site.origin, ORVANE_UPDATE_PUBKEY: readFileSync(join(keyDir, "update.pub"), "utf8"), ORVANE_OPENER: "true" },
  });
  const { call } = await connect(orvane);
  // The page's own requests read the site's address from the setting.
  await call("set_setting", { key: "online_service_url", value: site.origin });
  layout = await openMainLayout(orvane, "chat");
  page = layout.page;
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  await site?.close();
  home?.remove();
});

test("the version check offers the update and the verified package is left for a manual installation", { timeout: 60000 }, async () => {
  await page.getByTestId("track-item-check-update").click();
  const dialog = page.getByTestId("dialog-version");
  await dialog.getByText("最新版本: 9.9.9").waitFor();
  await dialog.getByText("当前版本: 0.2.1").waitFor();
  await dialog.getByRole("button", { name: "下载更新" }).click();
  const manual = dialog.getByTestId("manual-install");
  await manual.waitFor({ timeout: 30000 });
  const text = await manual.innerText();
  assert.match(text, /^下载完成。请手动安装: \/.+\/Orvane_update_\d+\.deb$/);
  assert.deepEqual(readFileSync(text.split(": ")[1]), files[package_path]);
  if (shots) await page.screenshot({ path: join(shots, "version-dialog.png") });
  await dialog.getByRole("button", { name: "关闭" }).click();
});

test("a wrong password shows the site's error, the right one logs in", { timeout: 30000 }, async () => {
  await page.getByTestId("track-avatar").click();
  const dialog = page.getByTestId("dialog-login");
  await dialog.getByPlaceholder("输入用户名或邮箱").fill("alice");
  await dialog.getByPlaceholder("输入密码").fill("wrong");
  await dialog.getByRole("button", { name: "登录", exact: true }).last().click();
  await dialog.getByTestId("login-message").getByText("密码错误").waitFor();
  await dialog.getByPlaceholder("输入密码").fill("right");
  await dialog.getByPlaceholder("输入密码").press("Enter");
  await dialog.waitFor({ state: "detached" });
  await page.getByTestId("track-avatar").click();
  const account = page.getByTestId("dialog-account");
  await account.getByText("ID: 42").waitFor();
  await account.getByRole("button", { name: "退出登录" }).click();
  await account.waitFor({ state: "detached" });
});

test("the chosen theme is applied and kept for the next start of the page", { timeout: 30000 }, async () => {
  await page.getByTestId("track-item-theme").click();
  await page.getByTestId("theme-light").click();
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "light");
  if (shots) await page.screenshot({ path: join(shots, "theme-light.png") });
  await page.getByRole("button", { name: "确定" }).click();
  await page.reload();
  await page.getByTestId("main-layout").waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "light");
});
