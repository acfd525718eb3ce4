// "📤 上传本地技能": a ZIP chosen from disk, previewed, named, and saved or installed under its slug.
// The program's open dialog gives the ZIP's path; a browser tab whose program dialog refuses takes
// the browser's picker, and the package's bytes go to the backend instead.
import { useState } from "react";
import { Modal } from "../../components/Modal";
import { command } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { openDialog } from "../../ipc/facilities";
import { pickInBrowser, readBase64 } from "../../ipc/browserFiles";
import { inDesktopWindow } from "../../ipc/transport";
import { showToast } from "../../store";
import { tool_tags, cleanSlug, slugFromName } from "./skillsRules";

type Preview = { name: string; description: string; slug: string };
// The chosen package as the commands take it: its path, or its name and bytes (Base64).
type Package = { zipPath: string } | { fileName: string; data: string };

// The largest package the backend takes as bytes.
const max_package_bytes = 32 << 20;
const too_big = "技能包过大（超过 32 MB），无法上传";

// The package the user chooses, none when they cancel.
async function choosePackage(): Promise<Package | null> {
  let chosen: string | string[] | null;
  try {
    chosen = await openDialog({ multiple: false, filters: [{ name: "Skill Package", extensions: ["zip"] }] });
  } catch (failure) {
    if (inDesktopWindow()) throw failure;
    const [file] = await pickInBrowser({ accept: ".zip,application/zip" });
    if (!file) return null;
    if (file.size > max_package_bytes) throw new Error(too_big);
    return { fileName: file.name, data: await readBase64(file) };
  }
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  return path ? { zipPath: path } : null;
}

const packageName = (chosen: Package) => ("zipPath" in chosen ? chosen.zipPath.split(/[\\/]/).pop() : chosen.fileName);

// The tools the form names as owner, by id.
const owner_labels: Record<string, string> = Object.fromEntries(Object.entries(tool_tags).map(([id, tag]) => [id, tag.label]));

export function UploadDialog(props: { toolId: string; onClose: () => void; onInstalled: () => void }) {
  const [chosen, setChosen] = useState<Package | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [name, setName] = useState("");
  const [slug, setSlug] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState<"save" | "install" | null>(null);

  const choose = async () => {
    setError("");
    try {
      const picked = await choosePackage();
      if (!picked) return;
      setChosen(picked);
      try {
        const found = await command<Preview>("preview_local_skill", picked);
        setPreview(found);
        setName(found.name);
        setSlug(found.slug);
      } catch (failure) {
        setPreview(null);
        setName("");
        setSlug("");
        throw failure;
      }
    } catch (failure) {
      setError(`❌ ${errorText(failure)}`);
    }
  };

  const submit = async (which: "save" | "install") => {
    if (!chosen || !name.trim() || !slug.trim()) {
      setError("请填写完整信息");
      return;
    }
    setError("");
    setBusy(which);
    try {
      const args = { ...chosen, slug: slug.trim() };
      // The command's answer says what it did, entries it left out included.
      if (which === "save") {
        const answer = await command<string | null>("upload_skill_local", args);
        showToast(`📁 ${answer || `技能 "${name}" 已保存`}`);
      } else {
        const answer = await command<string | null>("install_local_skill", args);
        showToast(`✅ ${answer || `技能 "${name}" 安装成功`}`);
      }
      props.onInstalled();
      props.onClose();
    } catch (failure) {
      setError(`❌ ${errorText(failure)}`);
    } finally {
      setBusy(null);
    }
  };

  return (
    <Modal onDismiss={props.onClose} className="skills-subdialog" testId="skills-upload-dialog">
      <button className="icon-button modal-close" title="关闭" onClick={props.onClose}>
        ✕
      </button>
      <h3 className="dialog-title">📤 上传本地技能</h3>
      <p className="small">选择本地的技能 ZIP 包（必须包含 SKILL.md），解压安装到本地。</p>
      <button className="button small" data-testid="upload-choose" onClick={() => void choose()}>
        📁 选择 ZIP 文件
      </button>
      {chosen ? <p className="muted small" data-testid="upload-chosen">已选: {packageName(chosen)}</p> : null}
      {preview ? (
        <div className="skills-preview" data-testid="upload-preview">
          <div className="skill-name">📦 {preview.name}</div>
          <div className="muted small">{preview.description}</div>
        </div>
      ) : null}
      <label className="skills-field">
        技能名称
        <input
          value={name}
          data-testid="upload-name"
          onChange={(event) => {
            setName(event.target.value);
            setSlug(slugFromName(event.target.value));
          }}
        />
      </label>
      <label className="skills-field">
        Slug（目录名）
        <input value={slug} placeholder="my-skill" data-testid="upload-slug" onChange={(event) => setSlug(cleanSlug(event.target.value))} />
      </label>
      <div className="skills-field">
        归属工具
        <span>{owner_labels[props.toolId] ?? props.toolId}</span>
      </div>
      {error ? <p className="skills-error" data-testid="upload-error">{error}</p> : null}
      <div className="skills-form-buttons">
        <button className="button small" disabled={busy !== null} data-testid="upload-save" onClick={() => void submit("save")}>
          {busy === "save" ? "上传中..." : "📁 仅保存"}
        </button>
        <button className="button small primary" disabled={busy !== null} data-testid="upload-install" onClick={() => void submit("install")}>
          {busy === "install" ? "安装中..." : "✅ 安装技能"}
        </button>
      </div>
    </Modal>
  );
}
