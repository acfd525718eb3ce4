// The settings group's smaller dialogs: appearance, About with the disclaimer, the usage guide,
// donation, feedback and cache cleaning.
import { useEffect, useState, type ReactNode } from "react";
import { Modal } from "../../components/Modal";
import { command } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { openExternal } from "../../hooks/useShell";
import { showToast, store } from "../../store";
import { reloadAll } from "../providers/providerActions";
import { chooseTheme, feedbackContent, sizeText, storedTheme, type Theme } from "./settingsRules";
import { feedback_unconfigured, feedbackConfigured, sendFeedback } from "./siteRequests";
import { useAppVersion } from "../../hooks/useAppVersion";
import { managed_tool_count } from "../../tools";

// The frame every dialog here shares: a title, the body, and a row of buttons around the closing one.
function InfoDialog(props: {
  testId: string;
  title?: string; // a dialog that heads itself passes none
  className?: string;
  closeText: string;
  closeStyle: "primary" | "ghost";
  before?: ReactNode; // buttons before the closing one
  after?: ReactNode; // and after it
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <Modal onDismiss={props.onClose} className={`settings-dialog ${props.className ?? ""}`.trim()} testId={props.testId}>
      {props.title ? <h3>{props.title}</h3> : null}
      {props.children}
      <div className="dialog-actions">
        {props.before}
        <button className={`button ${props.closeStyle}`} onClick={props.onClose}>
          {props.closeText}
        </button>
        {props.after}
      </div>
    </Modal>
  );
}

const themes: { key: Theme; name: string; note: string }[] = [
  { key: "system", name: "跟随系统", note: "自动匹配系统深色/浅色模式" },
  { key: "dark", name: "深色模式", note: "暗色赛博朋克风格" },
  { key: "light", name: "浅色模式", note: "明亮清新界面" },
];

export function ThemeDialog({ onClose }: { onClose: () => void }) {
  const [theme, setTheme] = useState<Theme>(storedTheme);
  return (
    <InfoDialog testId="dialog-theme" title="🎨 外观设置" closeText="确定" closeStyle="primary" onClose={onClose}>
      <div className="choice-list">
        {themes.map((entry) => (
          <button
            key={entry.key}
            className={entry.key === theme ? "choice selected" : "choice"}
            data-testid={`theme-${entry.key}`}
            onClick={() => {
              setTheme(entry.key);
              chooseTheme(entry.key);
            }}
          >
            <strong>{entry.name}</strong>
            <span className="muted small">{entry.note}</span>
            {entry.key === theme ? <span className="choice-mark">✓</span> : null}
          </button>
        ))}
      </div>
    </InfoDialog>
  );
}

const disclaimer: [string, string][] = [
  ["一、本软件性质", "Orvane 是免费的本地配置管理工具，不提供、分发或托管任何 AI 模型服务，也不上传您的任何凭据。"],
  ["二、第三方服务免责", "通过第三方 AI 服务发生的一切（费用、内容、可用性）均属于您与该服务之间的关系。"],
  ["三、AI 生成内容免责", "所有生成内容均来自第三方模型，本软件不保证其准确性、合法性、完整性或安全性。"],
  ["四、API Key 与数据安全", "API Key 仅保存在您的设备上，位于本地 SQLite 数据库与各工具的配置文件中。"],
  ["五、合规使用", "请遵守当地法律法规以及各服务的使用条款。"],
  ["六、协议变更", "本声明可能随版本更新而变更。"],
];

export function AboutDialog({ onClose }: { onClose: () => void }) {
  const version = useAppVersion();
  const [tab, setTab] = useState<"project" | "disclaimer">("project");
  return (
    <InfoDialog
      testId="dialog-about"
      className="about-dialog"
      closeText="知道了"
      closeStyle="primary"
      onClose={onClose}
      before={
        <button
          className="button ghost"
          data-testid="about-reopen-guide"
          onClick={() => {
            onClose();
            store.set({ guideOpen: true });
          }}
        >
          🔄 重新打开引导
        </button>
      }
    >
      <div className="about-head">
        <span className="about-icon">🛠️</span>
        <h3>ℹ️ 关于 Orvane</h3>
        <div className="muted">版本 {version}</div>
        <p>AI CLI 工具统一配置管理器，支持 {managed_tool_count} 款主流 AI 编程助手</p>
      </div>
      <div className="mode-switch">
        <button className={tab === "project" ? "button soft" : "button ghost"} onClick={() => setTab("project")}>
          📋 项目信息
        </button>
        <button className={tab === "disclaimer" ? "button soft" : "button ghost"} onClick={() => setTab("disclaimer")}>
          ⚖️ 免责声明
        </button>
      </div>
      {tab === "project" ? (
        <dl className="about-facts">
          <dt>🏢 团队</dt>
          <dd>Orvane 团队</dd>
          <dt>💻 开发环境</dt>
          <dd>Debian 12 · C++23 · Node 20</dd>
          <dt>🛠️ 技术栈</dt>
          <dd>C++ 后端 · SQLite · GTK/WebKitGTK · React + TypeScript</dd>
          <dt>📄 开源协议</dt>
          <dd>个人免费使用</dd>
          <dt>🔗 联系方式</dt>
          <dd>
            <button className="link-button" onClick={() => void openExternal("https://www.tarnwell.com")}>
              www.tarnwell.com
            </button>
            {" · "}
            <button className="link-button" onClick={() => void openExternal("mailto:support@tarnwell.com")}>
              support@tarnwell.com
            </button>
          </dd>
        </dl>
      ) : (
        <div className="disclaimer" data-testid="disclaimer">
          <h4>⚖️ 免责声明</h4>
          <p>继续使用本软件即表示您已阅读并接受以下条款。</p>
          {disclaimer.map(([heading, text]) => (
            <section key={heading}>
              <strong>{heading}</strong>
              <p>{text}</p>
            </section>
          ))}
          <p className="muted small">📅 最后更新：2026-09-06 · 版本 v0.2.1</p>
        </div>
      )}
      <div className="muted small">版本 v0.2.1 · 更新日期 2026-09-06</div>
      <div className="muted small">© Orvane</div>
    </InfoDialog>
  );
}

// Every place named here is a label of the page as it stands: the track's groups and entries, the
// header's tool tabs, the buttons of the dialogs.
export const guide: [string, string[]][] = [
  ["STEP 1 · 下载安装", ["① 下载 Orvane 安装包（deb）", "② 用 sudo apt install 安装", `③ 首次启动会检测是否已安装 ${managed_tool_count} 款 CLI 工具`]],
  ["STEP 2 · 安装 AI 工具", ["如果工具未安装，点击左侧「工具」→「一键管理」，在工具卡片上点「📥 安装」", "支持 Claude Code / Codex / Gemini CLI / Rederi Agent / OpenClaw / OpenCode", "安装完成后自动识别，无需手动配置 PATH"]],
  ["STEP 3 · 配置 API Key", ["① 点击左侧「模型」→「一键配置」", "② 选择一个 Provider（如 火山引擎 / NVIDIA / 硅基流动）", "③ 填入 API Key，选好「模型名称」，点击「保存配置」；API 地址已预置，自己的服务用「+ 添加供应商」填写", "💡 可同时配置多个 Provider，切换无忧"]],
  ["STEP 4 · 开始对话", ["① 点击顶部标题栏左侧的工具图标，切换到想用的 AI 工具", "② 点击「新建对话」，在主聊天区输入问题", "③ AI 通过配置的 Provider API 响应，答案实时流式返回"]],
  ["STEP 5 · 切换模型", ["① 点击「模型」→「一键切换」", "② 为每个工具单独指定使用的 Provider", "③ 点击「切换」后立即写入该工具的配置文件"]],
  ["进阶功能", ["🧠 记忆管理 — 查看、搜索、编辑和总结工具的记忆文件", "🛠️ 技能市场 — 安装扩展技能，增强 AI 能力", "🔧 MCP 管理 — 管理 Model Context Protocol 服务器", "💻 终端管理 — 内嵌多工具命令行窗口"]],
];

export function GuideDialog({ onClose }: { onClose: () => void }) {
  return (
    <InfoDialog testId="dialog-guide" title="📖 使用说明" className="guide-dialog" closeText="我知道了" closeStyle="primary" onClose={onClose}>
      {guide.map(([heading, lines]) => (
        <section key={heading} className="guide-step">
          <strong>{heading}</strong>
          {lines.map((line) => (
            <div key={line}>{line}</div>
          ))}
        </section>
      ))}
      <p className="muted small">
        遇到问题？点击左侧「反馈」告诉我们 ·{" "}
        <button className="link-button" onClick={() => store.set({ dialog: { name: "feedback" } })}>
          意见反馈
        </button>
      </p>
    </InfoDialog>
  );
}

export function DonateDialog({ onClose }: { onClose: () => void }) {
  return (
    <InfoDialog testId="dialog-donate" title="💝 赞助我们" closeText="关闭" closeStyle="ghost" onClose={onClose}>
      <p>如果 Orvane 对你有帮助，</p>
      <p>欢迎请作者喝一杯咖啡 ☕</p>
      <div className="donate-codes">
        {["微信支付", "支付宝"].map((name) => (
          <figure key={name}>
            <div className="donate-code" aria-label={name}>
              ☕
            </div>
            <figcaption>{name}</figcaption>
          </figure>
        ))}
      </div>
    </InfoDialog>
  );
}

export function FeedbackDialog({ onClose }: { onClose: () => void }) {
  const [title, setTitle] = useState("");
  const [content, setContent] = useState("");
  const [contact, setContact] = useState("");
  const [sending, setSending] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  // Without the credentials nothing can be sent: said at once, and the submit button stays off.
  const [unconfigured, setUnconfigured] = useState(false);
  useEffect(() => {
    let open = true;
    void feedbackConfigured().then((configured) => {
      if (!open || configured) return;
      setUnconfigured(true);
      setMessage({ ok: false, text: feedback_unconfigured });
    });
    return () => {
      open = false;
    };
  }, []);
  const submit = async () => {
    if (!content.trim()) return setMessage({ ok: false, text: "请填写反馈内容" });
    setSending(true);
    const failure = await sendFeedback(feedbackContent(title, content), contact);
    setSending(false);
    if (failure) return setMessage({ ok: false, text: failure });
    setMessage({ ok: true, text: "感谢反馈！" });
    setTitle("");
    setContent("");
    setContact("");
  };
  return (
    <InfoDialog
      testId="dialog-feedback"
      title="💬 反馈"
      className="feedback-dialog"
      closeText="取消"
      closeStyle="ghost"
      onClose={onClose}
      after={
        <button
          className="button primary"
          data-testid="feedback-submit"
          disabled={unconfigured || sending || !content.trim()}
          title={unconfigured ? feedback_unconfigured : undefined}
          onClick={() => void submit()}
        >
          {sending ? "提交中..." : "提交反馈"}
        </button>
      }
    >
      {message ? (
        <div className={message.ok ? "ok-text" : "danger-text"} data-testid="feedback-message">
          {message.text}
        </div>
      ) : null}
      <label className="field">
        标题（可选）
        <input placeholder="简要描述" value={title} onChange={(e) => setTitle(e.target.value)} />
      </label>
      <label className="field">
        内容 *
        <textarea rows={5} placeholder="请详细描述您的问题或建议..." value={content} onChange={(e) => setContent(e.target.value)} />
      </label>
      <label className="field">
        联系方式（可选）
        <input placeholder="邮箱/微信（方便我们联系您）" value={contact} onChange={(e) => setContact(e.target.value)} />
      </label>
    </InfoDialog>
  );
}

export function CacheDialog({ onClose }: { onClose: () => void }) {
  const clearCache = async () => {
    if (!window.confirm("确定要清除所有缓存数据吗？操作不可逆。")) return;
    try {
      await command("clear_all_cache");
      showToast("✅ 缓存已清除");
      await reloadAll();
    } catch (failure) {
      showToast(`❌ 清除失败: ${errorText(failure)}`);
    }
  };
  const cleanSessions = async () => {
    if (!window.confirm("将清理 DIzor session 缓存中的残留文件和旧 checkpoint。确定继续？")) return;
    try {
      const result = await command<{ deleted_files: number; freed_bytes: number }>("cleanup_sessions_cache", { keepCheckpoints: 1 });
      showToast(`✅ 清理完成：删了 ${result.deleted_files} 个文件，释放 ${sizeText(result.freed_bytes)}`);
    } catch (failure) {
      showToast(`❌ 清理失败: ${errorText(failure)}`);
    }
  };
  return (
    <InfoDialog testId="dialog-clear-cache" title="🧹 缓存清理" closeText="关闭" closeStyle="ghost" onClose={onClose}>
      <div className="choice-list">
        <button className="button soft" onClick={() => void clearCache()}>
          🗑️ 清除缓存
        </button>
        <button className="button soft" onClick={() => void cleanSessions()}>
          🧹 清理存储空间
        </button>
      </div>
    </InfoDialog>
  );
}
