// Names of the backend commands the page calls, and the records they answer. The names form a closed
// union, so a misspelt command is a type error; `command` is the typed door the hooks use.
import { invoke } from "./invoke";

export type CommandName =
  | "get_app_version"
  | "get_setting"
  | "set_setting"
  | "has_detected_before"
  | "load_detection_cache"
  | "save_detection_cache"
  | "clear_detection_cache"
  | "detect_tools_detail"
  | "get_cli_tools"
  | "get_providers"
  | "get_provider_default_model"
  | "set_provider_api_key"
  | "set_provider_model"
  | "delete_provider"
  | "add_provider"
  | "update_provider"
  | "activate_provider_for_tool"
  | "fetch_provider_models"
  | "fetch_provider_models_detailed"
  | "fetch_models_at"
  | "fetch_all_provider_models"
  | "check_install_env"
  | "install_npm_package"
  | "exit_app"
  | "get_chat_sessions"
  | "create_chat_session"
  | "rename_chat_session"
  | "delete_chat_session"
  | "get_chat_messages"
  | "send_chat_message"
  | "get_tool_api_config"
  | "get_tool_activity"
  | "get_installed_skills"
  | "log_skill_invoke"
  | "get_skill_readme"
  | "get_bundled_skills"
  | "install_saved_skill"
  | "export_skill_zip"
  | "download_skill_zip"
  | "uninstall_skill"
  | "search_skills"
  | "install_skill_via_npm"
  | "install_skill_from_market"
  | "get_install_link_requests"
  | "accept_install_link"
  | "cancel_install_link"
  | "preview_local_skill"
  | "upload_skill_local"
  | "install_local_skill"
  | "refresh_external_plugins"
  | "get_recent_skill_invokes"
  | "dedup_skill_invoke_log_all"
  | "stream_chat"
  | "stop_chat"
  | "resolve_permission"
  | "get_harness_settings"
  | "set_harness_settings"
  | "get_workspace_dir_config"
  | "set_workspace_dir"
  | "pick_folder"
  | "read_dir_entries"
  | "read_file_content"
  | "get_git_status"
  | "get_git_log"
  | "git_diff_file"
  | "git_commit"
  | "git_init"
  | "git_pull"
  | "git_push"
  | "git_clone"
  | "get_github_url"
  | "get_cron_jobs"
  | "toggle_cron_job"
  | "delete_cron_job"
  | "agent_chat_check"
  | "agent_chat_start"
  | "agent_chat_send"
  | "agent_chat_stop"
  | "run_subagents"
  | "summarize_discussion"
  | "save_multiagent_session"
  | "get_multiagent_sessions"
  | "get_multiagent_results"
  | "delete_multiagent_session"
  | "get_capabilities"
  | "get_capability_deny"
  | "set_capability_deny"
  | "apply_capability_profile"
  | "list_sessions"
  | "export_all_configs"
  | "import_all_configs"
  | "replay_session_events"
  | "get_mcp_servers"
  | "add_mcp_server"
  | "update_mcp_server"
  | "delete_mcp_server"
  | "get_mcp_tools"
  | "get_discovered_mcp_tools"
  | "refresh_mcp_tools"
  | "start_mcp_server"
  | "stop_mcp_server"
  | "get_mcp_topology"
  | "toggle_mcp_server_tool"
  | "sync_mcp_config"
  | "start_all_mcp"
  | "stop_all_mcp"

  | "get_memory_files"
  | "save_memory_file"
  | "delete_memory_file"
  | "summarize_memory_file"
  | "check_latest_version"
  | "download_and_install"
  | "clear_all_cache"
  | "cleanup_sessions_cache"
  | "get_announcement"
  | "get_site_base_url"
  | "get_usage_stats"
  | "get_total_usage"
  | "get_cost_breakdown"
  | "get_daily_usage"
  | "add_cron_job"
  | "get_active_provider_for_tool"
  | "set_chat_provider"
  | "get_live_answer"
  | "get_provider"
  | "create_terminal_session"
  | "write_terminal"
  | "resize_terminal"
  | "list_terminals"
  | "close_terminal"
  | "create_sandbox_session"
  | "execute_sandbox_code"
  | "stop_sandbox"
  | "cleanup_sandbox"
  | "execute_code"
  | "write_file_content"
  | "save_editor_file"
  | "maximize_window"
  | "unmaximize_window"
  | "read_file_base64"
  | "read_file_text"
  | "parse_binary_file"
  | "parse_binary_data"
  | "capture_immediate"
  | "get_visible_windows"
  | "check_tool_upgrade"
  | "get_tool_local_version"
  | "get_tool_npm_version"
  | "install_npm_tool_with_progress"
  | "upgrade_npm_tool_with_progress"
  | "install_download_tool"
  | "uninstall_npm_tool"
  | "cancel_tool_install"
  | "launch_tool"
  | "diagnose_tool_conflicts"
  | "open_url";

// Facilities of the shell that facilities.ts has no helper for.
export type FacilityName = "plugin:updater|download_and_install";

export function command<T>(name: CommandName | FacilityName, args?: object): Promise<T> {
  return args === undefined ? invoke<T>(name) : invoke<T>(name, args);
}

export type McpServer = {
  id: string;
  name: string;
  transport: string;
  command: string | null;
  args: string | null;
  url: string | null;
  env: string | null;
  headers: string | null;
  enabled: boolean;
  pid: number | null;
  running: boolean;
  created_at: string;
  updated_at: string;
  // Why env or headers reads as absent: sealed by another install, it does not open here.
  sealed_note?: string | null;
};

export type CliTool = {
  id: string;
  name: string;
  config_type: string;
  config_path: string;
  active_provider_id: string | null;
  enabled: boolean;
  description: string;
  // The wire form the tool speaks to a provider; null for a tool that takes any address.
  api_form?: ApiForm | null;
};

// The wire forms a provider may serve, each at its own base address.
export type ApiForm = "openai-chat" | "openai-responses" | "anthropic" | "gemini";

export type Provider = {
  id: string;
  name: string;
  base_url: string;
  api_key: string | null;
  api_key_signup_url: string | null;
  icon: string;
  category: string;
  enabled: boolean;
  sort_order: number;
  created_at: string;
  updated_at: string;
  input_price: number | null;
  output_price: number | null;
  // Each wire form it serves and the base address of it; absent in records of older builds.
  api_forms?: Partial<Record<ApiForm, string>>;
};

// One row of the detailed detection; rows rebuilt from the cache carry only the id and the flag.
export type DetectionRow = {
  tool_id: string;
  tool_name: string;
  icon: string;
  installed: boolean; // the program's own copy, which it may upgrade and remove
  config_dir: string;
  command: string;
  // A detection answers both; rows read back from the detection cache have neither.
  found?: boolean; // here in any form: the program's copy, the command on PATH, or its folder
  configurable?: boolean; // the provider switch writes its configuration
  path?: string; // where the command was found; empty when it was not
};

// [tool_id, installed], as the cache commands take and answer it.
export type DetectionCacheEntry = [string, boolean];

export type InstallEnv = {
  webview2: string;
  admin: boolean;
  install_path: string;
  disk_free_mb: number;
};

export type ChatSession = {
  id: string;
  tool_id: string;
  title: string;
  created_at: number; // Unix seconds
  updated_at: number; // Unix seconds
  message_count: number;
  preview: string;
  user_id?: number | null;
};

export type ChatMessage = {
  id: number;
  session_id: string;
  role: string;
  content: string;
  timestamp: number; // Unix seconds
  user_id?: number | null;
};

// The provider a tool chats through; the key stays in the backend's answer only.
export type ToolApiConfig = { api_key?: string; base_url: string; model: string; provider_id?: string; provider_name?: string };

export type ToolActivity = {
  id?: number;
  session_id?: string;
  round: number;
  name: string;
  arguments?: string | null;
  result_preview?: string | null;
  created_at?: number;
};

export type User = { id: number | string; name: string; avatar_url?: string };

export type { AvailableUpdate } from "./facilities";

export type CronJob = {
  id: string;
  tool_id: string;
  name: string;
  cron_expr: string;
  message: string;
  enabled: boolean;
  created_at: number;
  last_run: number | null;
  next_run: number | null;
};

export type DirEntryInfo = { name: string; is_dir: boolean; is_file: boolean };

export type GitFileStatus = {
  index_status: string;
  worktree_status: string;
  path: string;
  is_untracked: boolean;
  is_staged: boolean;
  is_modified: boolean;
};

export type GitStatusInfo = {
  is_repo: boolean;
  branch: string | null;
  files: GitFileStatus[];
  staged_count: number;
  modified_count: number;
  untracked_count: number;
  ahead: number;
  behind: number;
  workspace_dir: string;
};

export type GitCommitInfo = { hash: string; short_hash: string; message: string; author: string; date: string };
export type GitLogResult = { success: boolean; commits: GitCommitInfo[]; stdout: string };
export type GitOpResult = { success: boolean; message: string };
export type GitCommitResult = { success: boolean; message: string; stdout: string; stderr: string };
export type GitDiffResult = { success: boolean; diff: string; message: string };

export type SubAgentResult = { tool_id: string; agent_name: string; content: string; error: string | null };
export type MultiAgentSession = { id: string; task: string; main_tool_id: string; created_at: number; updated_at: number };
export type MultiAgentResult = {
  id: string;
  session_id: string;
  tool_id: string;
  agent_name: string;
  content: string;
  error: string | null;
  is_summary: boolean;
  created_at: number;
};
