// "🐙 GitHub 开源技能": the community skills that install from the terminal, each with its command
// to copy; a click on a row logs an invocation of that skill.
import { useEffect, useState } from "react";
import { Modal } from "../../components/Modal";
import { command } from "../../ipc/commands";
import { openUrl } from "../../ipc/facilities";
import { communityAddress, communitySkills, skillsPageAddress, type MarketSkill } from "./skillsRules";
import { siteBase } from "../../hooks/useShell";
import { fetchJson } from "./useSiteBase";

export function CommunityDialog(props: { toolId: string; onClose: () => void }) {
  const [skills, setSkills] = useState<MarketSkill[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [copied, setCopied] = useState<Record<string, "ok" | "failed">>({});

  useEffect(() => {
    let current = true;
    void (async () => {
      try {
        const answer = await fetchJson<{ skills?: MarketSkill[] }>(communityAddress(await siteBase()));
        if (current) setSkills(communitySkills(answer.skills ?? []));
      } catch (error) {
        console.error("community skills", error);
        if (current) setFailed(true);
      }
    })();
    return () => {
      current = false;
    };
  }, []);

  const copy = async (slug: string) => {
    let outcome: "ok" | "failed" = "ok";
    try {
      await navigator.clipboard.writeText(`npx skills add ${slug} -g`);
    } catch {
      outcome = "failed";
    }
    setCopied((current) => ({ ...current, [slug]: outcome }));
    setTimeout(() => setCopied(({ [slug]: _done, ...rest }) => rest), 2000);
  };

  const openPage = async () => openUrl(skillsPageAddress(await siteBase())).catch((error: unknown) => console.error("open", error));

  return (
    <Modal onDismiss={props.onClose} className="skills-subdialog" testId="skills-community-dialog">
      <button className="icon-button modal-close" title="关闭" onClick={props.onClose}>
        ✕
      </button>
      <h3 className="dialog-title">🐙 GitHub 开源技能</h3>
      <p className="small">
        以下技能来自社区仓库，可在终端中运行安装命令。 打开 <b>Orvane 终端</b>，粘贴命令即可安装。
      </p>
      <button className="button small ghost" onClick={() => void openPage()}>
        访问 olVu 技能中心查看完整介绍 →
      </button>
      {failed ? (
        <p className="muted center">❌ 加载开源技能失败</p>
      ) : skills === null ? (
        <p className="muted center">加载中...</p>
      ) : skills.length === 0 ? (
        <p className="muted center">暂无 GitHub 技能</p>
      ) : (
        <ul className="skills-community">
          {skills.map((skill) => (
            <li
              key={skill.slug}
              className="skills-community-row"
              data-testid="community-skill"
              onClick={() => void command("log_skill_invoke", { toolId: props.toolId, skillSlug: skill.slug, skillName: skill.name }).catch(() => undefined)}
            >
              <div>
                <div className="skill-name">{skill.name}</div>
                <div className="muted small">{skill.description}</div>
              </div>
              <button
                className="button small"
                data-testid="community-copy"
                onClick={(event) => {
                  event.stopPropagation();
                  void copy(skill.slug);
                }}
              >
                {copied[skill.slug] === "ok" ? "✅ 已复制" : copied[skill.slug] === "failed" ? "❌ 复制失败" : "📋 复制命令"}
              </button>
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}
