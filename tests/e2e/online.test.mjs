// The online services as a new user meets them, against a loopback stand-in of the maker's site:
// the version check offers the update, the download is verified against a key made by
// `minisign -G` and left for a manual installation, a login fills the avatar, the theme sticks, the
// announcement shows as a banner, a chat text that names a time proposes a scheduled job, and the
// usage chip opens the ledger with its chart.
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
const comments = [];

before(async () => {
  home = freshHome();
  const keyDir = home.root;
  execFileSync("minisign", ["-G", "-W", "-p", join(keyDir, "update.pub"), "-s", join(keyDir, "update.key")], { stdio: "ignore" });
  const deb = join(keyDir, "Orvane_9.9.9_amd64.deb");
  writeFileSync(deb, Buffer.concat([Buffer.from("!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n"), Buffer.alloc(300000, 7)]));
  execFileSync("minisign", ["-S", "-s", join(keyDir, "update.key"), "-m", deb], { stdio: "ignore" });
  files[package_path] = readFileSync(deb);
  writeFileSync(join(keyDir, "notes.txt"), "x".repeat(5000));
  files[`${package_path}.minisig`] = readFileSync(`${deb}.minisig`);

  site = await listenOnLoopback(
    createServer((request, response) => {
      // The page calls the site from its own origin.
      response.setHeader("Access-Control-Allow-Origin", "*");
      response.setHeader("Access-Control-Allow-Headers", "Content-Type, Authorization");
      if (request.method === "OPTIONS") return response.end();
      const path = request.url.split("?")[0];
      if (path === "/wp-json/kwol/v1/announcements/current") {
        response.setHeader("Content-Type", "application/json");
        return response.end(
          JSON.stringify({ id: 5, enabled: true, title: "服务维护通知", content: "<p>今晚维护<script>window.hacked = 1</script></p>" +
                                      "<noscript><xmp></noscript><img src=x onerror=\"window.hacked = 2\"></xmp></noscript><p>敬请谅解</p>",
                           level: "warning", updated_at: "2026-12-01 10:00:00" }),
        );
      }
      if (path === "/orvane-cn/") return response.end(`<a href="${package_path.slice(1)}">Orvane 9.9.9</a>`);
      if (files[path]) return response.end(files[path]);
      if (path === "/wp-json/wp/v2/comments") {
        let body = "";
        request.on("data", (chunk) => (body += chunk));
        request.on("end", () => {
          comments.push({ authorization: request.headers.authorization, ...JSON.parse(body) });
          response.statusCode = 201;
          response.end("{}");
        });
        return;
      }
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
    env: { ORVANE_SITE_URL: site.origin, ORVANE_UPDATE_PUBKEY: readFileSync(join(keyDir, "update.pub"), "utf8"), ORVANE_OPENER: "true",
           ORVANE_TEST_DIALOG_ANSWER: JSON.stringify([join(keyDir, "notes.txt")]) },
  });
  const { call } = await connect(orvane);
  // No setting names the site: the page's own requests (login, feedback) follow ORVANE_SITE_URL, as the backend's do.
  await call("create_chat_session", { toolId: "claude-code" });
  // Usage of the last days, as the chat loop records it.
  const now = Math.floor(Date.now() / 1000);
  const rows = [0, 1, 2].map((day) => `('claude-code', 's', 'deepseek-chat', ${1000 * (day + 1)}, ${500 * (day + 1)}, ${1500 * (day + 1)}, ${now - day * 86400})`);
  execFileSync("sqlite3", [
    join(home.env.XDG_DATA_HOME, "com.orvane.app", "tarnwell.db"),
    `INSERT INTO token_usage_log (tool_id, session_id, model, input_tokens, output_tokens, total_tokens, created_at) VALUES ${rows.join(", ")};`,
  ]);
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
  // In the user's downloads folder, which outlives the session (a runtime folder may not).
  assert.match(text, /^下载完成。请手动安装: \/.+\/Downloads\/Orvane_update_\d+\.deb$/);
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

test("About reopens the first-run guide, which its tips step promised, over the main layout", { timeout: 30000 }, async () => {
  await page.getByTestId("track-item-about").click();
  await page.getByTestId("about-reopen-guide").click();
  const guide = page.getByTestId("first-run");
  await guide.waitFor();
  for (let step = 1; step < 3; step++) await guide.getByTestId("wizard-next").click();
  await guide.getByText("「设置 → 关于」重新打开此引导").waitFor();
  if (shots) await page.screenshot({ path: join(shots, "guide-reopened.png") });
  await guide.getByTestId("wizard-next").click();
  await guide.getByTestId("wizard-next").click();
  await guide.waitFor({ state: "detached" });
  await page.getByTestId("main-layout").waitFor();
});

test("the announcement shows as a banner whose dialog leaves out the script and what <noscript> hides, and closing it keeps it closed", { timeout: 30000 }, async () => {
  const banner = page.getByTestId("announcement-banner");
  await banner.getByText("服务维护通知").waitFor();
  await banner.click();
  const dialog = page.getByTestId("announcement-dialog");
  await dialog.getByText("今晚维护").waitFor();
  await dialog.getByText("警告").waitFor();
  await dialog.getByText("敬请谅解").waitFor();
  assert.equal(await page.evaluate(() => window.hacked), undefined);
  // The page's script policy would stop the handler; the cleaner must not let the element through at all.
  assert.equal(await dialog.locator("img, [onerror]").count(), 0);
  await dialog.getByTitle("关闭").click();
  await banner.getByTitle("关闭").click();
  await banner.waitFor({ state: "detached" });
  await page.reload();
  await page.getByTestId("main-layout").waitFor();
  await page.getByTestId("chat-view").waitFor();
  await page.waitForTimeout(500);
  assert.equal(await page.getByTestId("announcement-banner").count(), 0);
});

test("a chat text naming a time asks first and then creates the scheduled job", { timeout: 30000 }, async () => {
  let asked = "";
  page.once("dialog", (dialog) => {
    asked = dialog.message();
    void dialog.accept();
  });
  const input = page.locator(".chat-view textarea").first();
  await input.fill("明天 9:30 开会");
  await input.press("Enter");
  await page.getByText("✉️ 定时任务已建立").waitFor();
  assert.match(asked, /^检测到时间表达「每天 09:30」，是否建立定时任务？/);
  const { call } = await connect(orvane);
  const jobs = await call("get_cron_jobs", { toolId: "claude-code" });
  assert.equal(jobs.length, 1);
  assert.equal(jobs[0].cron_expr, "30 9 * * *");
  assert.equal(jobs[0].message, "明天 9:30 开会");

  // An outright request is created without asking.
  await input.fill("每5分钟检查一次");
  await input.press("Enter");
  await page.getByText("• 表达式：*/5 * * * *").waitFor();
  if (shots) await page.screenshot({ path: join(shots, "schedule-from-chat.png") });
});

test("the usage chip opens the ledger with the seven-day chart", { timeout: 30000 }, async () => {
  const chip = page.getByTestId("usage-chip");
  await chip.getByText(/↑6\.0k ↓3\.0k/).waitFor();
  await chip.click();
  const ledger = page.getByTestId("ledger-dialog");
  await ledger.getByText("全工具汇总").waitFor();
  const chart = ledger.getByTestId("ledger-chart");
  await chart.waitFor();
  assert.equal(await chart.locator("rect").count(), 6);
  if (shots) await page.screenshot({ path: join(shots, "ledger.png") });
  await ledger.getByTitle("关闭").click();
});

test("a chosen text file waits above the input as a pending attachment", { timeout: 30000 }, async () => {
  await page.getByTestId("attach-files").click();
  const pending = page.getByTestId("pending-attachments");
  await pending.getByText("📄 notes.txt").waitFor();
  await page.getByText("已添加附件").waitFor();
  await pending.getByTitle("移除").click();
  await pending.waitFor({ state: "detached" });
});

test("feedback says it is not configured until its credentials are set, then posts the comment with them", { timeout: 30000 }, async () => {
  await page.getByTestId("track-item-feedback").click();
  let dialog = page.getByTestId("dialog-feedback");
  // A plain line for the user; which settings are missing is the console's to say.
  await dialog.getByTestId("feedback-message").getByText("反馈功能尚未开通，暂时无法提交", { exact: true }).waitFor();
  await dialog.getByPlaceholder("请详细描述您的问题或建议...").fill("按钮太小");
  // Nothing can be sent: the button stays off, with the reason.
  const submit = dialog.getByRole("button", { name: "提交反馈" });
  assert.equal(await submit.isDisabled(), true);
  assert.equal(await submit.getAttribute("title"), "反馈功能尚未开通，暂时无法提交");
  assert.equal(comments.length, 0);
  await dialog.getByRole("button", { name: "取消" }).click();

  const { call } = await connect(orvane);
  await call("set_setting", { key: "feedback_username", value: "bot" });
  await call("set_setting", { key: "feedback_app_password", value: "abcd efgh ijkl mnop qrst uvwx" });
  await page.getByTestId("track-item-feedback").click();
  dialog = page.getByTestId("dialog-feedback");
  await dialog.getByPlaceholder("简要描述").fill("界面");
  await dialog.getByPlaceholder("请详细描述您的问题或建议...").fill("按钮太小");
  await dialog.getByRole("button", { name: "提交反馈" }).click();
  await dialog.getByTestId("feedback-message").getByText("感谢反馈！").waitFor();
  assert.deepEqual(comments, [
    {
      authorization: `Basic ${Buffer.from("bot:abcd efgh ijkl mnop qrst uvwx").toString("base64")}`,
      post: 2177,
      author_name: "Orvane 用户",
      author_email: "noreply@tarnwell.com",
      content: "【界面】\n\n按钮太小",
    },
  ]);
  await dialog.getByRole("button", { name: "取消" }).click();
});
