// Login and registration at the maker's site, and the account of the logged-in user.
import { useState } from "react";
import { Modal } from "../../components/Modal";
import { showToast, store, useAppState } from "../../store";
import { removeKey, storage_keys, writeKey } from "../../storage";
import { login, register } from "./siteRequests";

export function LoginDialog({ onClose }: { onClose: () => void }) {
  const [mode, setMode] = useState<"login" | "register">("login");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const [name, setName] = useState("");
  const [password, setPassword] = useState("");
  const [regName, setRegName] = useState("");
  const [email, setEmail] = useState("");
  const [regPassword, setRegPassword] = useState("");

  const close = () => {
    setMessage("");
    onClose();
  };
  const switchTo = (next: "login" | "register") => {
    setMode(next);
    setMessage("");
  };
  const submit = async () => {
    if (busy) return;
    if (mode === "register" && (!regName || !email || !regPassword)) return setMessage("请填写所有字段");
    if (mode === "login" && (!name || !password)) return;
    setBusy(true);
    setMessage("");
    try {
      if (mode === "login") {
        const user = await login(name, password);
        store.set({ user });
        writeKey(storage_keys.user, JSON.stringify(user));
        setName("");
        setPassword("");
        showToast("✅ 登录成功");
        close();
      } else {
        await register(regName, email, regPassword);
        showToast("✅ 注册成功，请登录");
        setMode("login");
        setName(regName);
        setPassword("");
        setRegName("");
        setEmail("");
        setRegPassword("");
      }
    } catch (failure) {
      const text = failure instanceof Error && failure.message ? failure.message : "";
      setMessage(text || (mode === "login" ? "登录失败，请检查用户名和密码" : "注册失败"));
    } finally {
      setBusy(false);
    }
  };
  const enter = (event: React.KeyboardEvent) => event.key === "Enter" && void submit();
  const title = mode === "login" ? "登录" : "注册";
  const disabled = busy || (mode === "login" && (!name || !password));
  return (
    <Modal onDismiss={close} className="settings-dialog login-dialog" testId="dialog-login">
      <h3>🔐 {title} Orvane 账户</h3>
      <p className="muted">{mode === "login" ? "使用 Orvane 平台账号登录" : "注册 Orvane 平台账号"}</p>
      <div className="mode-switch">
        <button className={mode === "login" ? "button soft" : "button ghost"} onClick={() => switchTo("login")}>
          登录
        </button>
        <button className={mode === "register" ? "button soft" : "button ghost"} onClick={() => switchTo("register")}>
          注册
        </button>
      </div>
      {mode === "login" ? (
        <>
          <label className="field">
            用户名 / 邮箱
            <input autoFocus placeholder="输入用户名或邮箱" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <label className="field">
            密码
            <input type="password" placeholder="输入密码" value={password} onKeyDown={enter} onChange={(e) => setPassword(e.target.value)} />
          </label>
        </>
      ) : (
        <>
          <label className="field">
            用户名
            <input autoFocus placeholder="3位以上" value={regName} onChange={(e) => setRegName(e.target.value)} />
          </label>
          <label className="field">
            邮箱
            <input placeholder="用于找回密码" value={email} onChange={(e) => setEmail(e.target.value)} />
          </label>
          <label className="field">
            密码
            <input type="password" placeholder="6位以上" value={regPassword} onKeyDown={enter} onChange={(e) => setRegPassword(e.target.value)} />
          </label>
        </>
      )}
      {message ? <div className="danger-text" data-testid="login-message">{message}</div> : null}
      <div className="dialog-actions">
        <button className="button ghost" onClick={close}>
          取消
        </button>
        <button className="button primary" disabled={disabled} onClick={() => void submit()}>
          {busy ? "处理中..." : title}
        </button>
      </div>
    </Modal>
  );
}

export function AccountDialog({ onClose }: { onClose: () => void }) {
  const user = useAppState("user");
  const logout = () => {
    store.set({ user: null });
    removeKey(storage_keys.user);
    showToast("已退出登录");
    onClose();
  };
  return (
    <Modal onDismiss={onClose} className="settings-dialog account-dialog" testId="dialog-account">
      <h3>👤 账户信息</h3>
      <div className="account-avatar">{(user?.name ?? "?").charAt(0).toUpperCase()}</div>
      <div className="account-name">{user?.name}</div>
      <div className="muted">ID: {String(user?.id ?? "")}</div>
      <p className="muted small">Orvane 平台账号登录</p>
      <p className="muted small">注册后会话记录保存</p>
      <div className="dialog-actions">
        <button className="button danger-ghost" onClick={logout}>
          退出登录
        </button>
        <button className="button ghost" onClick={onClose}>
          关闭
        </button>
      </div>
    </Modal>
  );
}
