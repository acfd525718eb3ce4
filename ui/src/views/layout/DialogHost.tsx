// The dialogs the layout opens. Modules not yet connected show their place; closing About without
// the agreement opens the risk dialog.
import { store, useAppState, type DialogName } from "../../store";
import { Modal } from "../../components/Modal";
import { PendingPanel } from "../../components/PendingPanel";
import { riskAgreed } from "../../storage";

const titles: Record<DialogName, { icon: string; title: string }> = {
  "quick-config": { icon: "⚙️", title: "一键配置" },
  "quick-switch": { icon: "🔀", title: "一键切换" },
  mcp: { icon: "🔌", title: "MCP 管理" },
  skills: { icon: "🧩", title: "技能市场" },
  "bundled-skills": { icon: "📦", title: "内置技能" },
  data: { icon: "🗄️", title: "数据管理" },
  theme: { icon: "🎨", title: "外观" },
  version: { icon: "🔄", title: "版本与更新" },
  feedback: { icon: "✉️", title: "反馈" },
  about: { icon: "ℹ️", title: "关于" },
  guide: { icon: "📖", title: "使用说明" },
  "clear-cache": { icon: "🧹", title: "清除缓存" },
  donate: { icon: "❤️", title: "捐赠" },
  login: { icon: "👤", title: "登录" },
  account: { icon: "👤", title: "账号" },
};

export function DialogHost() {
  const dialog = useAppState("dialog");
  if (!dialog) return null;
  const close = () => {
    store.set({ dialog: null });
    if (dialog.name === "about" && !riskAgreed()) store.set({ riskOpen: true });
  };
  const { icon, title } = titles[dialog.name];
  return (
    <Modal onDismiss={close} className="pending-dialog" testId={`dialog-${dialog.name}`}>
      <button className="icon-button modal-close" title="关闭" onClick={close}>
        ×
      </button>
      <PendingPanel icon={icon} title={title} />
    </Modal>
  );
}
