// Small helpers over the shell's own facilities, all through `invoke` with "plugin:NAME|command".
// The argument shapes the shell reads:
//   window  show | hide | close | set_focus | start_dragging          {label?}            → null
//           is_visible | is_focused | is_minimized | is_maximized | is_always_on_top | …   → boolean
//           inner_position | outer_position {label?} → {x, y}; inner_size | outer_size → {width, height}
//           title → string; scale_factor → number; get_all_windows → string[]
//           create {options: {label, url?, title?, width?, height?, x?, y?, center?, visible?, focus?,
//                   alwaysOnTop?, decorations?, resizable?, skipTaskbar?, transparent?}} → null
//           (`label` defaults to the calling window; positions and sizes are physical pixels)
//   event   emit {event, payload?}; emit_to {target: label, event, payload?} → null
//   path    basename {path, ext?} | dirname {path} | extname {path} | normalize {path} → string
//           is_absolute {path} → boolean; join | resolve {paths: string[]} → string
//           resolve_directory {directory: "home" | "document" | "download" | "desktop" | "appData" |
//                   "appLocalData" | "appConfig" | "appCache" | "appLog" | "config" | "data" |
//                   "localData" | "cache" | "temp", path?} → string
//   app     name | version | identifier → string
//   dialog  open {title?, defaultPath?, filters?: [{name, extensions}], multiple?, directory?}
//                   → null | string | string[]
//           save {title?, defaultPath?, filters?} → null | string
//           message {message, title?, ask?} → boolean (true for OK/Yes)
//   fs      write_text_file {path, contents, append?} → null; read_text_file {path} → string
//           (absolute paths inside the home, documents, downloads and application data folders;
//           or a file the user chose in an open or save dialog; anything else is refused with
//           "不允许访问此路径: {path}")
//   shell   open {path}: an http, https or mailto address → null
//   process restart → null (the program starts again)
//   updater check → null | {version, currentVersion, body, date}
import { currentWindowLabel, invoke } from "./invoke";

export type FileFilter = { name: string; extensions: string[] };
export type OpenDialogOptions = {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
  multiple?: boolean;
  directory?: boolean;
};
export type SaveDialogOptions = { title?: string; defaultPath?: string; filters?: FileFilter[] };
export type AvailableUpdate = { version: string; currentVersion: string; body: string; date: string };

export const openUrl = (url: string) => invoke<null>("plugin:shell|open", { path: url });
export const openDialog = (options: OpenDialogOptions = {}) =>
  invoke<string | string[] | null>("plugin:dialog|open", options);
export const saveDialog = (options: SaveDialogOptions = {}) => invoke<string | null>("plugin:dialog|save", options);
export const messageDialog = (message: string, options: { title?: string; ask?: boolean } = {}) =>
  invoke<boolean>("plugin:dialog|message", { message, ...options });
export const writeTextFile = (path: string, contents: string, options: { append?: boolean } = {}) =>
  invoke<null>("plugin:fs|write_text_file", { path, contents, ...options });
export const readTextFile = (path: string) => invoke<string>("plugin:fs|read_text_file", { path });
export const checkUpdate = () => invoke<AvailableUpdate | null>("plugin:updater|check", {});
export const restart = () => invoke<null>("plugin:process|restart", {});
export const emitEvent = (event: string, payload?: unknown) => invoke<null>("plugin:event|emit", { event, payload });
export const emitTo = (target: string, event: string, payload?: unknown) =>
  invoke<null>("plugin:event|emit_to", { target, event, payload });
export const appVersion = () => invoke<string>("plugin:app|version", {});

// A window of the program by label; the page's own window when none is given.
export function currentWindow(label: string = currentWindowLabel()) {
  const call = <T>(command: string) => invoke<T>(`plugin:window|${command}`, { label });
  return {
    label,
    show: () => call<null>("show"),
    hide: () => call<null>("hide"),
    close: () => call<null>("close"),
    setFocus: () => call<null>("set_focus"),
    startDragging: () => call<null>("start_dragging"),
    // Lets the window's page give back what it no longer shows; nothing in a browser.
    collectGarbage: () => call<null>("collect_garbage"),
    isVisible: () => call<boolean>("is_visible"),
    isFocused: () => call<boolean>("is_focused"),
    title: () => call<string>("title"),
    outerPosition: () => call<{ x: number; y: number }>("outer_position"),
    outerSize: () => call<{ width: number; height: number }>("outer_size"),
  };
}
