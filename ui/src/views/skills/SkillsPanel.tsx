// "技能市场": the installed skills (exported, installed from saved, uninstalled), the market of the
// maker's web service with its search, the community list, the local ZIP upload, and the external
// plugins. It keeps its lists only while shown; each opening loads them again.
import { useCallback, useEffect, useRef, useState } from "react";
import { command } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { useEvent } from "../../hooks/useEvent";
import { saveDialog } from "../../ipc/facilities";
import { base64Blob, downloadInBrowser } from "../../ipc/browserFiles";
import { inDesktopWindow } from "../../ipc/transport";
import { showToast } from "../../store";
import { CommunityDialog } from "./CommunityDialog";
import { UploadDialog } from "./UploadDialog";
import { PluginsTab } from "./PluginsTab";
import { siteBase } from "../../hooks/useShell";
import { fetchJson } from "./useSiteBase";
import {
  categoryLabel,
  isDownloadable,
  market_categories,
  marketAddress,
  mergeBySlug,
  readmeName,
  withZipExtension,
  type InstalledSkill,
  type MarketSkill,
} from "./skillsRules";
import "./skills.css";

type Props = { toolId: string; onClose: () => void };

export function SkillsPanel(props: Props) {
  const [tab, setTab] = useState<"skills" | "plugins">("skills");
  return (
    <div className="skills-panel" data-testid="skills-panel">
      <div className="skills-header">
        <h3>技能市场</h3>
        <div className="skills-tabs">
          <button className={`skills-tab ${tab === "skills" ? "active" : ""}`} data-testid="skills-tab-skills" onClick={() => setTab("skills")}>
            技能库
          </button>
          <button className={`skills-tab ${tab === "plugins" ? "active" : ""}`} data-testid="skills-tab-plugins" onClick={() => setTab("plugins")}>
            外部插件
          </button>
        </div>
        <button className="icon-button skills-close" title="关闭" data-testid="skills-close" onClick={props.onClose}>
          ✕
        </button>
      </div>
      <div className="skills-body">
        {tab === "skills" ? <SkillsTab toolId={props.toolId} /> : <PluginsTab />}
      </div>
    </div>
  );
}

type Installed = InstalledSkill & { name: string };

// The skills a chat is using now. The panel's own record of an install also announces a use, but
// no chat makes it and no "chat-finished" would clear it: `logInstall` records the install and
// lets the one "skill-invoked" that its record brings go by without marking the skill.
function useInvokedSlugs() {
  const [invoked, setInvoked] = useState<Set<string>>(new Set());
  const own = useRef(new Map<string, number>());
  useEvent<{ skill_slug?: string }>("skill-invoked", (payload) => {
    const slug = payload?.skill_slug;
    if (!slug) return;
    const pending = own.current.get(slug) ?? 0;
    if (pending > 0) {
      own.current.set(slug, pending - 1);
      return;
    }
    setInvoked((current) => new Set(current).add(slug));
  });
  useEvent("chat-finished", () => setInvoked(new Set()));
  const logInstall = useCallback((toolId: string, skill: { slug: string; name: string }) => {
    own.current.set(skill.slug, (own.current.get(skill.slug) ?? 0) + 1);
    command("log_skill_invoke", { toolId, skillSlug: skill.slug, skillName: skill.name }).catch(() => {
      own.current.set(skill.slug, Math.max(0, (own.current.get(skill.slug) ?? 1) - 1));
    });
  }, []);
  return { invoked, logInstall };
}

function SkillsTab({ toolId }: { toolId: string }) {
  const { invoked, logInstall } = useInvokedSlugs();
  const [installed, setInstalled] = useState<Installed[]>([]);
  const [busy, setBusy] = useState<Record<string, string>>({});
  const [category, setCategory] = useState("all");
  const [market, setMarket] = useState<MarketSkill[]>([]);
  const [total, setTotal] = useState(0);
  const [query, setQuery] = useState("");
  const [searching, setSearching] = useState(false);
  const [community, setCommunity] = useState(false);
  const [upload, setUpload] = useState(false);

  const loadInstalled = useCallback(async () => {
    try {
      const list = await command<InstalledSkill[]>("get_installed_skills");
      const named = await Promise.all(
        list.map(async (skill) => {
          const readme = await command<string>("get_skill_readme", { slug: skill.slug }).catch(() => "");
          return { ...skill, name: readmeName(readme, skill.slug) };
        }),
      );
      setInstalled(named);
    } catch (error) {
      showToast(`❌ 加载已安装技能失败: ${errorText(error)}`);
    }
  }, []);

  const loadMarket = useCallback(async (key: string) => {
    try {
      const answer = await fetchJson<{ skills?: MarketSkill[]; total?: number }>(marketAddress(await siteBase(), key));
      // The service counts every entry, the cards one per slug: the entries merged away are not offered.
      const skills = answer.skills ?? [];
      const merged = mergeBySlug(skills);
      setMarket(merged);
      setTotal(Math.max(merged.length, (answer.total ?? 0) - (skills.length - merged.length)));
    } catch (error) {
      console.error("skills market", error);
      showToast("❌ 加载技能市场失败");
    }
  }, []);

  useEffect(() => {
    void loadInstalled();
  }, [loadInstalled]);
  useEffect(() => {
    void loadMarket(category);
  }, [loadMarket, category]);

  // Runs one card's action with its busy text; failures toast the prefix and the message.
  const run = async (slug: string, busyText: string, failure: string, action: () => Promise<void>) => {
    setBusy((current) => ({ ...current, [slug]: busyText }));
    try {
      await action();
    } catch (error) {
      showToast(`${failure}${errorText(error)}`);
    } finally {
      setBusy(({ [slug]: _done, ...rest }) => rest);
    }
  };

  const uninstall = (slug: string) =>
    run(slug, "...", "❌ 卸载失败: ", async () => {
      await command("uninstall_skill", { slug });
      showToast(`✅ ${slug} 已卸载`);
      await loadInstalled();
    });

  const installSaved = (slug: string) =>
    run(slug, "...", "❌ 安装失败: ", async () => {
      await command("install_saved_skill", { slug });
      showToast(`✅ ${slug} 安装成功`);
      await loadInstalled();
    });

  // Links out of the skill folder or to nothing are never packed; the toast says how many were left out.
  const leftOutNote = (count: number) => (count > 0 ? `（已略过 ${count} 个指向技能目录之外或已失效的链接）` : "");

  const exportZip = (slug: string) =>
    run(slug, "⏳ 导出中...", "❌ 导出失败: ", async () => {
      let chosen: string | null;
      try {
        chosen = await saveDialog({ defaultPath: `${slug}.zip`, filters: [{ name: "ZIP", extensions: ["zip"] }] });
      } catch (failure) {
        // A browser tab has no save dialog of the program's: the browser downloads the package.
        if (inDesktopWindow()) throw failure;
        const zip = await command<{ fileName: string; data: string; leftOutLinks?: number }>("download_skill_zip", { slug });
        downloadInBrowser(zip.fileName, base64Blob(zip.data, "application/zip"));
        showToast(`📦 ${slug} 已导出${leftOutNote(zip.leftOutLinks ?? 0)}`);
        return;
      }
      if (!chosen) return;
      const answer = await command<string | null>("export_skill_zip", { slug, savePath: withZipExtension(chosen) });
      showToast(`📦 ${slug} 已导出${leftOutNote(Number(/已略过 (\d+) 个/.exec(answer ?? "")?.[1] ?? 0))}`);
    });

  const installMarket = (skill: MarketSkill) =>
    run(`market:${skill.slug}`, "安装中...", "❌ 安装失败: ", async () => {
      const answer = skill.npm_package
        ? await command<string | null>("install_skill_via_npm", { packageName: skill.npm_package, name: skill.name, slug: skill.slug })
        : await command<string | null>("install_skill_from_market", {
            slug: skill.slug,
            name: skill.name,
            downloadUrl: skill.download_url || skill.link || "",
          });
      logInstall(toolId, skill);
      // The command's answer says how it installed and what it left out.
      showToast(`✅ ${answer || `${skill.name} 安装成功`}`);
      setInstalled((current) =>
        current.some((known) => known.slug === skill.slug) ? current : [...current, { slug: skill.slug, savedOnly: false, name: skill.name }],
      );
    });

  const search = async () => {
    const text = query.trim();
    if (!text) {
      setSearching(false);
      return loadMarket(category);
    }
    setSearching(true);
    try {
      const found = await command<MarketSkill[]>("search_skills", { query: text, limit: 50 });
      const merged = mergeBySlug(found.map((skill) => ({ ...skill, downloadable: true })));
      setMarket(merged);
      setTotal(merged.length);
    } catch (error) {
      // The hub's own "搜索失败: " (no answer at all) is not said twice.
      showToast(`❌ 搜索失败: ${errorText(error).replace(/^搜索失败: /, "")}`);
    } finally {
      setSearching(false);
    }
  };

  const installedSlugs = new Set(installed.map((skill) => skill.slug));
  return (
    <>
      <section className="skills-section">
        <h4 data-testid="skills-installed-count">📦 已安装技能 ({installed.length})</h4>
        {installed.length === 0 ? (
          <p className="muted small">暂无已安装技能（可在下方「可安装技能」中搜索安装）</p>
        ) : (
          <div className="skills-cards">
            {installed.map((skill) => {
              const active = invoked.has(skill.slug);
              const state = skill.savedOnly ? "saved" : "";
              return (
                <div key={skill.slug} className={`skill-card ${state} ${active ? "invoked" : "inactive"}`} data-testid="installed-skill">
                  <div className="skill-card-title">
                    <span className="skill-name">{skill.name}</span>
                    {active ? <span className="skill-badge live">⚡ 调用中</span> : skill.savedOnly ? <span className="skill-badge saved">仅保存</span> : null}
                  </div>
                  <div className="muted small mono">@{skill.slug}</div>
                  <div className="skill-card-buttons">
                    {skill.savedOnly ? (
                      <button className="button small primary" disabled={!!busy[skill.slug]} data-testid="skill-install-saved" onClick={() => void installSaved(skill.slug)}>
                        {busy[skill.slug] ?? "🚀 去安装"}
                      </button>
                    ) : (
                      <button className="button small" disabled={!!busy[skill.slug]} data-testid="skill-export" onClick={() => void exportZip(skill.slug)}>
                        {busy[skill.slug] === "⏳ 导出中..." ? "⏳ 导出中..." : "⬇ 下载"}
                      </button>
                    )}
                    <button className="button small ghost" disabled={!!busy[skill.slug]} data-testid="skill-uninstall" onClick={() => void uninstall(skill.slug)}>
                      {busy[skill.slug] === "..." ? "..." : "卸载"}
                    </button>
                  </div>
                </div>
              );
            })}
          </div>
        )}
      </section>

      <div className="skills-search">
        <input
          value={query}
          placeholder="搜索技能..."
          data-testid="skills-search-input"
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={(event) => event.key === "Enter" && void search()}
        />
        <button className="button small" disabled={searching} data-testid="skills-search" onClick={() => void search()}>
          {searching ? "..." : "搜索"}
        </button>
        <button className="button small" data-testid="skills-community" onClick={() => setCommunity(true)}>
          更多技能
        </button>
        <button className="button small primary" data-testid="skills-upload" onClick={() => setUpload(true)}>
          📤 上传技能
        </button>
      </div>

      <div className="skills-categories">
        {market_categories.map((entry) => (
          <button
            key={entry.key}
            className={`skills-category ${category === entry.key ? "active" : ""}`}
            onClick={() => {
              setCategory(entry.key);
              setQuery("");
            }}
          >
            {entry.label}
          </button>
        ))}
      </div>

      <section className="skills-section">
        <h4 data-testid="skills-market-count">🛒 可安装技能 ({total})</h4>
        <div className="skills-cards">
          {market.map((skill) => {
            const key = `market:${skill.slug}`;
            const isInstalled = installedSlugs.has(skill.slug);
            return (
              <div key={skill.slug} className={`skill-card market ${invoked.has(skill.slug) ? "invoked" : ""}`} data-testid="market-skill">
                <div className="skill-card-title">
                  <span className="skill-name">{skill.name}</span>
                  {skill.category ? <span className="skill-badge">{categoryLabel(skill.category)}</span> : null}
                </div>
                <p className="small skill-description">{skill.description}</p>
                <div className="muted small">
                  {skill.author} {skill.version ? `v${skill.version}` : ""}
                </div>
                <div className="skill-card-buttons">
                  {isInstalled ? (
                    <button className="button small ghost" data-testid="market-installed" onClick={() => void uninstall(skill.slug)}>
                      已安装
                    </button>
                  ) : isDownloadable(skill) ? (
                    <button className="button small primary" disabled={!!busy[key]} data-testid="market-install" onClick={() => void installMarket(skill)}>
                      {busy[key] ?? "安装"}
                    </button>
                  ) : (
                    <button className="button small" disabled>
                      纯展示
                    </button>
                  )}
                </div>
              </div>
            );
          })}
        </div>
      </section>

      {community ? <CommunityDialog toolId={toolId} onClose={() => setCommunity(false)} /> : null}
      {upload ? (
        <UploadDialog
          toolId={toolId}
          onClose={() => setUpload(false)}
          onInstalled={() => void loadInstalled()}
        />
      ) : null}
    </>
  );
}
