// The skills view as a user meets it: the market of a loopback stand-in for the maker's web service,
// a skill installed from its card, a local ZIP (made by Python's zipfile) previewed and installed
// through the upload dialog, and the installed list after reopening; an install link handed over by
// a second start, confirmed by the user and installed from the web API's record; and, in a tab
// whose program has no file dialog, a ZIP chosen in the browser's own picker and an installed skill
// downloaded by the browser.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { buildDir, connect, freshHome, openMainLayout, runToEnd, startOrvane } from "./orvane_process.mjs";
import { listenOnLoopback } from "./loopback.mjs";

let home;
let orvane;
let invoke;
let site;
let layout;
const artifacts = join(buildDir(), "test-artifacts");

// A ZIP written by Python's zipfile with the given files, deflated.
function makeZip(path, files) {
  const script = "import json, sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n  for name, text in json.loads(sys.argv[2]).items(): z.writestr(name, text)\n";
  execFileSync("python3", ["-c", script, path, JSON.stringify(files)]);
}

before(async () => {
  home = freshHome();
  const packages = join(home.root, "packages");
  mkdirSync(packages);
  makeZip(join(packages, "weather.zip"), { "weather/SKILL.md": "---\nname: 天气\n---\n查询天气\n" });
  makeZip(join(packages, "linked.zip"), { "linked/SKILL.md": "# 链接技能\n" });
  const local = join(home.env.HOME, "my-skill.zip");
  makeZip(local, { "SKILL.md": "---\nname: my-skill\n---\n# My Skill!\n\n本地技能，做点事\n", "../escape.txt": "outside" });

  site = await listenOnLoopback(
    createServer((request, response) => {
      response.setHeader("Access-Control-Allow-Origin", "*");
      const url = new URL(request.url, "http://127.0.0.1");
      if (url.pathname === "/wp-json/kwol/v1/skills") {
        const skills = [
          { slug: "weather", name: "天气", description: "查询天气", category: "efficiency", author: "acme", version: "1.0", npm_package: "", download_url: `${site.origin}/pkg/weather.zip`, link: "" },
          { slug: "notes", name: "笔记", description: "只在网页上介绍", category: "writing", author: "acme", version: "0.3", npm_package: "", download_url: "", link: "" },
        ];
        response.setHeader("Content-Type", "application/json");
        return response.end(JSON.stringify({ total: skills.length, skills }));
      }
      if (url.pathname === "/wp-json/kwol/v1/skills/linked") {
        response.setHeader("Content-Type", "application/json");
        return response.end(JSON.stringify({ slug: "linked", name: "链接技能", download_url: `${site.origin}/pkg/linked.zip`, npm_package: "" }));
      }
      if (url.pathname === "/pkg/weather.zip" || url.pathname === "/pkg/linked.zip") {
        response.setHeader("Content-Type", "application/zip");
        return response.end(readFileSync(join(packages, url.pathname.slice("/pkg/".length))));
      }
      response.statusCode = 404;
      response.end("not found");
    }),
  );
  // The hub fallback of a failed download must not leave the machine either.
  orvane = await startOrvane({
    home,
    env: { ORVANE_TEST_DIALOG_ANSWER: JSON.stringify(local), ORVANE_SKILLHUB_URL: site.origin, ORVANE_SITE_URL: site.origin },
  });
  invoke = (await connect(orvane)).call;
  layout = await openMainLayout(orvane, "chat");
  mkdirSync(artifacts, { recursive: true });
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  await site?.close();
  home?.remove();
});

test("a user installs a market skill and a local package from the skills view", async () => {
  const page = layout.page;
  await page.getByTestId("track-item-skills").click();
  await page.getByTestId("dialog-skills").waitFor();
  await page.getByTestId("market-skill").nth(1).waitFor({ timeout: 10000 });
  assert.match(await page.getByTestId("skills-market-count").textContent(), /\(2\)/);
  assert.match(await page.getByTestId("market-skill").nth(1).textContent(), /纯展示/);

  await page.getByTestId("market-install").click();
  // The toasts say what the commands answered.
  await page.getByText("✅ 已安装: 天气").waitFor({ timeout: 15000 });
  await page.getByTestId("market-installed").waitFor();

  await page.getByTestId("skills-upload").click();
  await page.getByTestId("upload-choose").click();
  await page.getByTestId("upload-preview").waitFor();
  assert.match(await page.getByTestId("upload-preview").textContent(), /My Skill!/);
  assert.equal(await page.getByTestId("upload-slug").inputValue(), "myskill");
  // A name typed in the form derives the slug by the page's own rule.
  await page.getByTestId("upload-name").fill("My Skill v2!");
  assert.equal(await page.getByTestId("upload-slug").inputValue(), "my-skill-v2");
  await page.screenshot({ path: join(artifacts, "skills-upload.png") });
  await page.getByTestId("upload-install").click();
  await page.getByText("✅ 技能 'my-skill-v2' 安装成功（已跳过 1 个条目：路径不安全、链接或在技能目录之外）").waitFor({ timeout: 10000 });

  const installed = await invoke("get_installed_skills");
  assert.deepEqual(installed.map((skill) => skill.slug).sort(), ["my-skill-v2", "weather"]);

  // Reopened, the panel reads the installed skills again, named from their SKILL.md.
  await page.getByTestId("skills-close").click();
  await page.getByTestId("dialog-skills").waitFor({ state: "detached" });
  await page.getByTestId("track-item-skills").click();
  await page.getByTestId("installed-skill").nth(1).waitFor({ timeout: 10000 });
  const names = await page.getByTestId("installed-skill").evaluateAll((cards) => cards.map((card) => card.querySelector(".skill-name")?.textContent));
  assert.deepEqual(names.sort(), ["my-skill", "天气"]);
  await page.screenshot({ path: join(artifacts, "skills-view.png") });
});

test("an install link from a second start asks first, then installs the skill its web record names", async () => {
  const page = layout.page;
  const second = await runToEnd(home, ["tarnwell://install?slug=linked&from=e2e"]);
  assert.equal(second.code, 0);
  const question = page.getByTestId("install-link-question");
  await question.waitFor({ timeout: 15000 });
  assert.match(await question.textContent(), /安装技能「linked」？此链接来自网页/);
  assert.ok(!(await invoke("get_installed_skills")).some((skill) => skill.slug === "linked"));
  await page.screenshot({ path: join(artifacts, "install-link-dialog.png"), animations: "disabled" });
  await page.getByTestId("install-link-accept").click();
  await page.getByTestId("toast").filter({ hasText: "已安装: 链接技能" }).waitFor({ timeout: 15000 });
  const installed = await invoke("get_installed_skills");
  assert.ok(installed.some((skill) => skill.slug === "linked"), JSON.stringify(installed));
  assert.match(await invoke("get_skill_readme", { slug: "linked" }), /# 链接技能/);
});

test("a browser tab without the program's dialog uploads a ZIP through the browser's picker and downloads a skill", async () => {
  // No dialog answer: the program's open dialog refuses, as in a real browser tab.
  const plainHome = freshHome();
  const plain = await startOrvane({ home: plainHome, env: { ORVANE_SITE_URL: site.origin } });
  const tab = await openMainLayout(plain, "chat");
  try {
    const zip = join(plainHome.root, "浏览器技能.zip");
    makeZip(zip, { "browser-skill/SKILL.md": "---\nname: browser-skill\n---\n# 浏览器技能\n\n从浏览器上传\n" });
    const page = tab.page;
    await page.getByTestId("track-item-skills").click();
    await page.getByTestId("skills-upload").click();
    const chooser = page.waitForEvent("filechooser");
    await page.getByTestId("upload-choose").click();
    await (await chooser).setFiles(zip);
    await page.getByTestId("upload-preview").waitFor();
    assert.match(await page.getByTestId("upload-preview").textContent(), /浏览器技能/);
    assert.equal(await page.getByTestId("upload-chosen").textContent(), "已选: 浏览器技能.zip");
    await page.getByTestId("upload-slug").fill("browser-skill");
    await page.screenshot({ path: join(artifacts, "skills-upload-browser.png") });
    await page.getByTestId("upload-save").click();
    await page.getByText("📁 技能 'browser-skill' 已保存到本地 skills 目录").waitFor({ timeout: 10000 });
    const { call } = await connect(plain);
    assert.deepEqual(await call("get_installed_skills"), [{ slug: "browser-skill", savedOnly: true }]);
    assert.match(await call("get_skill_readme", { slug: "browser-skill" }), /从浏览器上传/);
    // The bytes were kept only while the command ran.
    const leftovers = readdirSync(plainHome.env.XDG_RUNTIME_DIR, { recursive: true }).filter((name) => String(name).includes("skill_upload_"));
    assert.deepEqual(leftovers, []);

    // Installed, its "⬇ 下载" has the browser download the package, which holds the skill's files.
    await page.getByTestId("skill-install-saved").click();
    await page.getByText("✅ browser-skill 安装成功").waitFor({ timeout: 10000 });
    const download = page.waitForEvent("download");
    await page.getByTestId("skill-export").click();
    const file = await download;
    assert.equal(file.suggestedFilename(), "browser-skill.zip");
    const saved = join(plainHome.root, "downloaded.zip");
    await file.saveAs(saved);
    const listing = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint(sorted(z.namelist()), z.read('SKILL.md').decode())\n";
    assert.match(execFileSync("python3", ["-c", listing, saved]).toString(), /\['SKILL\.md'\][\s\S]*从浏览器上传/);
    await page.getByText("📦 browser-skill 已导出").waitFor();
    await page.screenshot({ path: join(artifacts, "skills-download-browser.png") });
  } finally {
    await tab.close();
    await plain.stop();
    plainHome.remove();
  }
});
