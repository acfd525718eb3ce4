// "📦 内置技能": the skills that come with the program; a click on one invokes it for the active tool.
import { useEffect, useState } from "react";
import { Modal } from "../../components/Modal";
import { command } from "../../ipc/commands";
import { showToast } from "../../store";
import { categoryLabel, type MarketSkill } from "./skillsRules";
import "./skills.css";

export function BundledSkillsDialog(props: { toolId: string; onClose: () => void }) {
  const [skills, setSkills] = useState<MarketSkill[]>([]);

  useEffect(() => {
    command<MarketSkill[]>("get_bundled_skills").then(setSkills, (error: unknown) => {
      console.error("get_bundled_skills", error);
      showToast("加载内置技能失败");
    });
  }, []);

  const invoke = async (skill: MarketSkill) => {
    try {
      await command("log_skill_invoke", { toolId: props.toolId, skillSlug: skill.slug, skillName: skill.name });
      showToast(`已调用 ${skill.name}`);
      props.onClose();
    } catch (error) {
      console.error("log_skill_invoke", error);
      showToast("调用技能失败");
    }
  };

  return (
    <Modal onDismiss={props.onClose} className="skills-subdialog bundled-skills" testId="dialog-bundled-skills">
      <button className="icon-button modal-close" title="关闭" onClick={props.onClose}>
        ✕
      </button>
      <h3 className="dialog-title">📦 内置技能 (11)</h3>
      <p className="muted small">Orvane 出厂自带的 11 个核心技能，开箱即用，无需安装。</p>
      <div className="skills-cards">
        {skills.map((skill) => (
          <button key={skill.slug} className="skill-card bundled" data-testid="bundled-skill" onClick={() => void invoke(skill)}>
            <span className="skill-badge">{categoryLabel(skill.category)}</span>
            <span className="skill-name">{skill.name}</span>
            <span className="small skill-description">{skill.description}</span>
            <span className="muted small">
              {skill.author} v{skill.version}
            </span>
          </button>
        ))}
      </div>
    </Modal>
  );
}
