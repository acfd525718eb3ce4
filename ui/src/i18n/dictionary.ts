// The page's texts in Chinese and English, by key. The Chinese texts are the system's own.
import { managed_tool_count as tool_count } from "../tools";

export type Locale = "zh" | "en";

export const dictionary: Record<string, { zh: string; en: string }> = {};

function group(prefix: string, entries: Record<string, [string, string]>) {
  for (const [name, [zh, en]] of Object.entries(entries)) dictionary[`${prefix}.${name}`] = { zh, en };
}

group("app", {
  name: ["Orvane", "Orvane"],
  tagline: ["AI CLI 工具统一配置管理器", "Unified configuration manager for AI CLI tools"],
  platform: ["桌面端 AI 智能体平台", "Desktop AI agent platform"],
  company: ["© 2026 Orvane Studio", "© 2026 Orvane Studio"],
  loading: ["加载中...", "Loading..."],
  renderError: ["组件渲染出错", "A component failed to render"],
  unknownError: ["未知错误", "Unknown error"],
  errorStack: ["错误堆栈", "Error stack"],
  reload: ["重新加载", "Reload"],
  notInstalledBanner: ["该工具尚未安装，请先在「一键管理」中安装", "This tool is not installed yet; install it from Agent management first"],
  pending: ["该功能即将开放", "Coming soon"],
  pendingHint: ["此模块正在接入中，完成后会在这里打开。", "This module is being connected and will open here once it is ready."],
  back: ["返回对话", "Back to chat"],
  settingMissing: ["尚未设置该页面的地址", "The address of this page is not set"],
});

group("sidebar", {
  expand: ["展开侧边栏", "Expand sidebar"],
  collapse: ["收起侧边栏", "Collapse sidebar"],
  groupChat: ["对话", "Chat"],
  groupModel: ["模型", "Models"],
  groupTools: ["工具", "Tools"],
  groupSettings: ["设置", "Settings"],
  newChat: ["新建对话", "New chat"],
  recent: ["历史对话", "History"],
  quickConfig: ["一键配置", "Quick setup"],
  quickSwitch: ["一键切换", "Quick switch"],
  memory: ["记忆管理", "Memory"],
  skills: ["技能市场", "Skills market"],
  mcp: ["MCP 管理", "MCP servers"],
  terminalManager: ["终端管理", "Terminals"],
  agentManagement: ["一键管理", "Agent management"],
  data: ["数据管理", "Data"],
  theme: ["外观", "Appearance"],
  checkUpdate: ["更新", "Updates"],
  donate: ["捐赠", "Donate"],
  about: ["关于", "About"],
  feedback: ["反馈", "Feedback"],
  guide: ["使用说明", "Guide"],
  clearCache: ["清除缓存", "Clear cache"],
  loggedIn: ["已登录: ", "Signed in: "],
  login: ["登录到网站", "Sign in to the website"],
  changelog: ["查看更新日志", "View changelog"],
});

group("settings", {
  title: ["设置", "Settings"],
  theme: ["外观主题", "Theme"],
  themeDark: ["深色", "Dark"],
  themeLight: ["浅色", "Light"],
  themeSystem: ["跟随系统", "Follow system"],
  language: ["界面语言", "Language"],
});

group("about", {
  title: ["关于", "About"],
  version: ["版本 v", "Version v"],
  updated: [" · 更新日期 2026-07-13", " · Updated 2026-07-13"],
  description: ["Orvane 是一个企业级 AI 智能体平台", "Orvane is an enterprise AI agent platform"],
  website: ["官方网站", "Website"],
  license: ["软件使用协议", "License agreement"],
  reopenGuide: ["重新打开引导", "Open the guide again"],
  thanks: ["感谢使用 Orvane", "Thank you for using Orvane"],
});

group("model", {
  title: ["模型", "Model"],
  select: ["选择模型", "Choose a model"],
  default: ["默认模型", "Default model"],
  fetch: ["获取模型列表", "Fetch models"],
  fetchFailed: ["获取模型失败: ", "Failed to fetch models: "],
});

group("token", {
  title: ["Token 用量", "Token usage"],
  input: ["输入 Token", "Input tokens"],
  output: ["输出 Token", "Output tokens"],
  total: ["总计", "Total"],
  today: ["今日", "Today"],
  ledger: ["用量明细", "Usage ledger"],
});

group("provider", {
  title: ["Provider", "Provider"],
  active: ["激活 Provider", "Active provider"],
  none: ["未配置", "Not configured"],
  keySet: ["已配置 Key", "Key set"],
  keyMissing: ["未配置 Key", "No key"],
  apiKey: ["API Key", "API key"],
  domestic: ["国内", "Domestic"],
  overseas: ["海外", "Overseas"],
  switched: ["已切换 Provider", "Provider switched"],
  switchFailed: ["切换失败: ", "Switch failed: "],
});

group("routing", {
  title: ["路由", "Routing"],
  fallback: ["故障转移", "Fallback"],
  gateway: ["本地网关", "Local gateway"],
  running: ["运行中", "Running"],
  stopped: ["已停止", "Stopped"],
});

group("platform", {
  title: ["平台", "Platform"],
  os: ["操作系统", "Operating system"],
  arch: ["架构", "Architecture"],
});

group("proxy", {
  title: ["代理", "Proxy"],
  enabled: ["启用代理", "Use a proxy"],
  address: ["代理地址", "Proxy address"],
  none: ["不使用代理", "No proxy"],
});

group("commission", {
  title: ["中转服务", "Relay service"],
  relay: ["API 中转", "API relay"],
  rate: ["倍率", "Rate"],
  notice: ["中转服务由中转方负责", "The relay is the relay operator's responsibility"],
});

group("common", {
  ok: ["确定", "OK"],
  cancel: ["取消", "Cancel"],
  close: ["关闭", "Close"],
  save: ["保存", "Save"],
  delete: ["删除", "Delete"],
  rename: ["重命名", "Rename"],
  copy: ["复制", "Copy"],
  copied: ["已复制", "Copied"],
  copyFailed: ["复制失败", "Copy failed"],
  refresh: ["刷新", "Refresh"],
  loading: ["加载中...", "Loading..."],
  none: ["—", "—"],
  yes: ["是", "Yes"],
  no: ["否", "No"],
  newChat: ["新对话", "New chat"],
  messages: [" 条消息", " messages"],
  emptyChat: ["空对话", "Empty chat"],
});

group("splash", {
  welcomeBack: ["欢迎回来 👋", "Welcome back 👋"],
  tip1: ["🔧 正在加载工具配置...", "🔧 Loading tool configuration..."],
  tip2: ["⚡ 正在连接模型服务...", "⚡ Connecting to model services..."],
  tip3: ["📦 正在初始化技能系统...", "📦 Initialising skills..."],
  tip4: ["🛡️ 正在检查安全策略...", "🛡️ Checking security policies..."],
  tip5: ["🚀 正在准备就绪...", "🚀 Getting ready..."],
});

group("welcome", {
  title: ["欢迎使用", "Welcome to"],
  feature1: [`统一管理 ${tool_count} 款 AI CLI 工具配置`, `One place for the settings of ${tool_count} AI CLI tools`],
  feature2: ["一键切换国内 / 海外 Provider", "Switch between domestic and overseas providers in one click"],
  feature3: ["自动写入各工具配置文件", "Writes each tool's configuration file for you"],
  feature4: ["Skill 扩展市场自由安装", "Install skills freely from the market"],
  start: ["🔍 开始检测工具安装状态", "🔍 Check which tools are installed"],
  notice: [
    "提醒：首次启动需初始化系统组件，加载时间可能较长与繁琐，敬请耐心等待。",
    "Note: the first start sets up system components and may take a while; thank you for your patience.",
  ],
  wizardTitle: ["欢迎使用 Orvane", "Welcome to Orvane"],
  wizardSubtitle: ["桌面端 AI 智能体平台 · v", "Desktop AI agent platform · v"],
  introLead: ["Orvane 是一个", "Orvane is an "],
  introStrong: ["企业级 AI 智能体平台", "enterprise AI agent platform"],
  introTail: [
    "，帮你统一管理多家大模型 API，编排 Agent 工作流，调用工具完成复杂任务。",
    " that manages many model APIs in one place, orchestrates agent workflows and uses tools to finish complex tasks.",
  ],
  bullet1: [`🛠️ ${tool_count} 款主流 AI CLI 工具一键配置`, `🛠️ One-click setup of ${tool_count} popular AI CLI tools`],
  bullet2: ["🔀 18+ 大模型 Provider 一键切换", "🔀 Switch between 18+ model providers in one click"],
  bullet3: ["🧩 工具调用 + Agent 工作流编排", "🧩 Tool calls and agent workflow orchestration"],
  bullet4: ["📚 知识库 + 任务链可视化", "📚 Knowledge base and task chain views"],
  envTitle: ["环境检测", "Environment check"],
  envSubtitle: ["检查运行所需的基础组件", "Checks the components the program needs"],
  envChecking: ["正在检测运行环境...", "Checking the environment..."],
  envWebview: ["WebKitGTK 运行时", "WebKitGTK runtime"],
  envAdmin: ["管理员权限", "Administrator rights"],
  envPath: ["安装目录", "Install folder"],
  envDisk: ["可用磁盘空间", "Free disk space"],
  statusOk: ["✅ 正常", "✅ OK"],
  statusMissing: ["❌ 缺失", "❌ Missing"],
  statusInfo: ["⚠️ 提示", "⚠️ Note"],
  envHintLead: ["💡 如果 WebKitGTK 显示 ", "💡 If WebKitGTK shows "],
  envHintTail: ["，需要先装：", ", install it first: "],
  envLink: ["libwebkit2gtk-4.1-0", "libwebkit2gtk-4.1-0"],
  tipsTitle: ["重要提示", "Important"],
  tipsSubtitle: ["请花 1 分钟了解关键操作", "Take a minute to read the key steps"],
  browserTitle: ["⚠ 没有桌面时在浏览器中使用", "⚠ Without a desktop it runs in the browser"],
  browserLead: [
    "没有图形界面（如 SSH 登录）时，Orvane 在终端打印一个本机地址，用浏览器打开即可；也可以用 ",
    "Without a graphical desktop (over SSH, say) Orvane prints a local address in the terminal: open it in a browser. ",
  ],
  browserAction: ["orvane --browser", "orvane --browser"],
  browserTail: [" 直接这样启动。", " starts it that way on purpose."],
  tutorialTitle: ["📖 建议看一遍安装教程", "📖 Read the installation tutorial"],
  tutorialBody: [
    "包含详细安装图文、故障排查 FAQ、免安装版方案。",
    "With illustrated installation steps, a troubleshooting FAQ and the portable edition.",
  ],
  tutorialButton: ["📖 打开安装教程", "📖 Open the tutorial"],
  reopenHint: ["🔄 后续可在「设置 → 关于」重新打开此引导", "🔄 You can open this guide again under Settings → About"],
  readyTitle: ["准备好了", "All set"],
  readySubtitle: ["进入主界面开始使用", "Go to the main window"],
  readyHeading: ["一切就绪", "Everything is ready"],
  readyLine1: [`接下来 Orvane 会自动检测你的 ${tool_count} 款 CLI 工具，`, `Next, Orvane detects your ${tool_count} CLI tools`],
  readyLine2: ["帮你完成首次配置。", "and completes the first setup."],
  dontShow: ["下次启动不再显示", "Don't show at next start"],
  prev: ["上一步", "Back"],
  next: ["下一步 →", "Next →"],
  skipToDetect: ["先做工具检测 →", "Detect tools first →"],
  closeGuide: ["关闭引导", "Close the guide"],
  finish: ["开始使用 →", "Get started →"],
});

group("detect", {
  title: ["正在检测工具安装状态", "Detecting installed tools"],
  checking: ["正在检测", "Checking"],
  installed: ["✅ 已安装", "✅ Installed"],
  install: ["一键安装", "Install"],
  installing: ["安装中...", "Installing..."],
  download: ["下载安装", "Download"],
  missingHeading: ["以下工具未检测到，已为您准备安装方式：", "These tools were not found; here is how to install them:"],
  done: ["✅ 环境检测完成", "✅ Detection finished"],
  finished: ["环境检测完成", "Detection finished"],
  next: ["下一步", "Next"],
  installFailed: ["安装失败: ", "Install failed: "],
  statusInstalled: ["已安装", "Installed"],
  statusMissing: ["未安装 - 点击查看原因", "Not installed - click for reasons"],
  statusPending: ["检测中...", "Detecting..."],
  guideMissing: [" 未检测到", " was not found"],
  guideReasons: ["可能原因：", "Possible reasons:"],
  reason1: ["工具尚未安装", "The tool is not installed yet"],
  reason2: ["检测缓存过时（已装但仍显示红点）", "The detection cache is stale (installed but still red)"],
  reason3: ["系统 PATH 未包含该工具路径", "PATH does not hold the tool's folder"],
  redetect: ["清除缓存并重新检测", "Clear the cache and detect again"],
  openTerminals: ["终端管理启动", "Start from Terminals"],
  notInstalled: ["❌ 未安装", "❌ Not installed"],
});

group("toast", {
  redetected: ["✅ 已清除缓存并重新检测", "✅ Cache cleared and tools detected again"],
  redetectFailed: ["❌ 重新检测失败: ", "❌ Detection failed: "],
  createSessionFailed: ["创建会话失败: ", "Could not create the chat: "],
  installOk: ["✅ 安装成功", "✅ Installed"],
  installFailed: ["❌ 安装失败: ", "❌ Install failed: "],
  copied: ["已复制", "Copied"],
  copyFailed: ["复制失败", "Copy failed"],
  saved: ["已保存", "Saved"],
});

group("login", {
  title: ["登录", "Sign in"],
  username: ["用户名", "User name"],
  password: ["密码", "Password"],
  submit: ["登录", "Sign in"],
  failed: ["登录失败: ", "Sign-in failed: "],
  logout: ["退出登录", "Sign out"],
});

group("register", {
  title: ["注册", "Register"],
  email: ["邮箱", "Email"],
  confirmPassword: ["确认密码", "Confirm password"],
  submit: ["注册", "Register"],
  failed: ["注册失败: ", "Registration failed: "],
  success: ["注册成功", "Registered"],
  haveAccount: ["已有账号？去登录", "Have an account? Sign in"],
});

group("confirm", {
  title: ["请确认", "Please confirm"],
  deleteChat: ["确认删除此对话？", "Delete this chat?"],
  newName: ["新名称", "New name"],
  exit: ["确定退出吗？", "Quit now?"],
  irreversible: ["此操作无法撤销", "This cannot be undone"],
});

group("modal", {
  mcpStartAll: ["▶ 全部启动", "▶ Start all"],
  mcpStopAll: ["⏹ 全部停止", "⏹ Stop all"],
  riskTitle: ["风险提示与使用协议", "Risk notice and terms of use"],
  eulaTitle: ["软件使用协议（EULA）", "End-user licence agreement (EULA)"],
  article1Title: ["第1条 总则", "Article 1 General"],
  article1: [
    "本协议约束所有安装或运行本软件的用户。本软件为免费工具，仅供学习与研究使用。",
    "This agreement binds everyone who installs or runs the program. It is a free tool for study and research.",
  ],
  article2Title: ["第2条 用户责任", "Article 2 Your responsibility"],
  article2: [
    "用户自行承担使用本软件产生的一切后果，须妥善保管自己的 API Key 与令牌，不得将本软件用于任何违法用途。",
    "You bear every consequence of using the program, keep your API keys and tokens safe and use it for nothing unlawful.",
  ],
  article3Title: ["第3条 严禁行为", "Article 3 Forbidden uses"],
  article3: [
    "严禁：1. 生成或传播违法内容；2. 未经授权访问他人系统；3. 篡改或逆向工程本软件安装包；4. 捆绑恶意代码再分发；5. 侵犯他人合法权益。",
    "Forbidden: 1. creating or spreading unlawful content; 2. unauthorised access to others' systems; 3. tampering with or reverse engineering the package; 4. redistributing it with malicious code; 5. infringing others' rights.",
  ],
  article4Title: ["第4条 免责声明", "Article 4 Disclaimer"],
  article4: [
    "本软件按现状提供，开发者不承担任何责任；第三方模型、技能与 MCP 服务的风险由用户自行承担。",
    "The program is provided as is, without liability; outside models, skills and MCP services are at your own risk.",
  ],
  article5Title: ["第5条 隐私与数据", "Article 5 Privacy and data"],
  article5: [
    "所有数据均保存在本机。本软件会在本地记录 API 调用日志（时间、工具、模型、请求次数与状态码），绝不上传。",
    "All data stays on this device. A local API call log (time, tool, model, request count and status code) is written and never uploaded.",
  ],
  article6Title: ["第6条 第三方服务", "Article 6 Third-party services"],
  article6: [
    "本软件只调用用户自行配置的外部 API；olVu API 中转服务由中转方负责。",
    "The program calls only the outside APIs you configured; the olVu API relay is the relay's responsibility.",
  ],
  article7Title: ["第7条 其他", "Article 7 Other"],
  article7: [
    "本协议可能随版本更新而变更，适用中华人民共和国法律。",
    "This agreement may change with updates and is governed by the law of the People's Republic of China.",
  ],
  agreeRead: [
    "我已阅读并理解上述法律声明与风险提示，自愿承担使用本软件的一切责任",
    "I have read and understood the legal notice and risks above and accept all responsibility for using the program",
  ],
  agreeLawful: [
    "本人承诺：不会将本软件用于任何违法或侵权用途，否则承担全部法律责任",
    "I promise not to use the program for anything unlawful or infringing, and bear full legal responsibility otherwise",
  ],
  refuse: ["✖ 不同意并退出", "✖ Disagree and quit"],
  agree: ["✔ 同意上述协议", "✔ I agree"],
  version: ["版本 ", "Version "],
  updated: [" · 更新日期 2026-07-13", " · Updated 2026-07-13"],
});

group("changelog", {
  title: ["更新日志", "Changelog"],
  current: ["当前版本", "Current version"],
  latest: ["最新版本", "Latest version"],
  empty: ["暂无更新日志", "No changelog"],
  date: ["发布日期", "Released"],
});

group("rightPanel", {
  expand: ["展开右边栏", "Expand the right panel"],
  collapse: ["收起右边栏", "Collapse the right panel"],
  overview: ["概述", "Overview"],
  glance: ["概览", "At a glance"],
  preview: ["预览", "Preview"],
  currentTool: ["当前工具", "Current tool"],
  activeProvider: ["激活 Provider", "Active provider"],
  currentSession: ["当前会话", "Current chat"],
  title: ["标题", "Title"],
  messageCount: ["消息数", "Messages"],
  lastActive: ["最后活跃", "Last active"],
  summary: ["会话摘要", "Chat summary"],
  capabilities: ["工具能力", "Tool capabilities"],
  noCapabilities: ["该工具暂无可展示的专属能力", "This tool has no capabilities to show"],
  noSession: ["尚未选择会话", "No chat selected"],
  loading: ["正在加载概览…", "Loading the overview…"],
  empty: ["本会话暂无内容，发起对话后这里会显示概览", "This chat is empty; the overview appears once you start talking"],
  rounds: ["对话轮次", "Rounds"],
  questions: ["提问", "Questions"],
  answers: ["回复", "Answers"],
  codeBlocks: ["代码块", "Code blocks"],
  attachments: ["附件", "Attachments"],
  requests: ["用户诉求", "What the user asked"],
  progress: ["最新进展", "Latest progress"],
  previewEmpty: ["点击聊天中的任意助手消息，即可在此预览其完整内容与附件", "Click any assistant message in the chat to preview it here with its attachments"],
  roleAssistant: ["助手", "Assistant"],
  roleUser: ["用户", "User"],
  roleSystem: ["系统", "System"],
  chars: [" 字符", " characters"],
  truncated: ["已截断", "Truncated"],
});

group("apikey", {
  title: ["API Key", "API key"],
  placeholder: ["请输入 API Key", "Enter the API key"],
  show: ["显示", "Show"],
  hide: ["隐藏", "Hide"],
  saved: ["API Key 已保存", "API key saved"],
  invalid: ["API Key 无效", "Invalid API key"],
  missing: ["未配置 Key", "No key"],
});

group("switch", {
  title: ["一键切换", "Quick switch"],
  apply: ["应用", "Apply"],
  applied: ["已应用切换", "Switch applied"],
  failed: ["切换失败: ", "Switch failed: "],
  template: ["配置模板", "Templates"],
  saveTemplate: ["保存为模板", "Save as template"],
});

group("chat", {
  newTab: ["新建标签 (Ctrl+T)", "New tab (Ctrl+T)"],
  closeTab: ["关闭标签", "Close tab"],
  previewTitle: ["预览", "Preview"],
  go: ["前往", "Go"],
  refresh: ["刷新", "Refresh"],
  historyTitle: ["📋 历史对话", "📋 Chat history"],
  historyEmpty: ["暂无对话记录", "No chats yet"],
  rename: ["重命名", "Rename"],
  delete: ["删除", "Delete"],
  empty: ["发送消息开始对话…", "Send a message to start…"],
  send: ["发送", "Send"],
  stop: ["停止生成", "Stop"],
  disclaimer: ["内容由 AI 生成，请仔细甄别", "AI-generated content; check it carefully"],
  thinking: ["正在思考…", "Thinking…"],
});

group("update", {
  found: ["发现新版本 v", "New version v"],
  current: ["当前 v", "Current v"],
  // A system package needs the administrator here: the update is downloaded, checked and left for the user.
  restartNote: [" · 下载并校验后请手动安装", " · install it by hand after the checked download"],
  now: ["立即更新", "Update now"],
  installing: ["下载安装中…", "Downloading…"],
  later: ["暂不", "Not now"],
  latest: ["已是最新版本", "You are up to date"],
  checkFailed: ["检查更新失败: ", "Update check failed: "],
});

group("language", {
  title: ["语言", "Language"],
  zh: ["简体中文", "Simplified Chinese"],
  en: ["English", "English"],
  switched: ["语言已切换", "Language changed"],
});

group("btn", {
  confirm: ["确定", "OK"],
  cancel: ["取消", "Cancel"],
  close: ["关闭", "Close"],
  next: ["下一步", "Next"],
  prev: ["上一步", "Back"],
});

export const dictionary_size = () => Object.keys(dictionary).length;

group("capabilities", {
  title: ["能力权限", "Capabilities"],
  close: ["关闭", "Close"],
  profiles: ["快捷策略：", "Quick profiles:"],
  profileDefault: ["默认", "Default"],
  profileRelaxed: ["宽松", "Relaxed"],
  profileStrict: ["严格", "Strict"],
  note: [
    "下方开关用于「硬拒绝」某类能力；关闭后该能力将按现有 per-category 策略（允许/询问）执行。",
    "The switches below deny a class of capability outright; switched back, it follows its per-category policy (allow/ask).",
  ],
  deny: ["硬拒绝", "Deny"],
  denied: ["拒绝", "Denied"],
  allowed: ["允许", "Allowed"],
  asks: ["询问", "Asks"],
});

group("replay", {
  title: ["会话回放", "Session replay"],
  close: ["关闭", "Close"],
  refresh: ["刷新", "Refresh"],
  noSessions: ["暂无会话记录", "No recorded sessions"],
  noEvents: ["该会话暂无事件记录", "This session has no recorded events"],
  succeeded: ["成功", "succeeded"],
  failed: ["失败", "failed"],
});

group("installLink", {
  title: ["安装技能", "Install skill"],
  ask: [
    "安装技能「{slug}」？此链接来自网页，安装会从技能市场下载并运行其安装程序。",
    "Install the skill \u201c{slug}\u201d? This link came from a web page; installing downloads it from the skill market and runs its installer.",
  ],
  install: ["安装", "Install"],
  cancel: ["取消", "Cancel"],
  installing: ["正在安装「{slug}」...", "Installing \u201c{slug}\u201d..."],
});

// The splash at a start that has not yet passed the first-run wizard.
group("splash", {
  welcome: ["欢迎使用 👋", "Welcome 👋"],
});
