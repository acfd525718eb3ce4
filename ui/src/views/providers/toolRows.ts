// Which tools the provider screens offer a switch for. A tool the user installed by themselves
// (found on PATH or by its folder) is switched like the program's own copy, and marked, since only
// the program's copies are its to upgrade or remove. Rows read back from the detection cache carry
// neither mark; they count as the installed flag says until a detection answers.
import type { DetectionRow } from "../../ipc/commands";

export const isFound = (row: DetectionRow) => row.found ?? row.installed;

// The quick switch lists a tool whose configuration the switch writes and that is here in any form.
export const isSwitchable = (row: DetectionRow) => (row.configurable ?? true) && isFound(row);

// Here, but not the program's copy.
export const isUnmanaged = (row: DetectionRow) => isFound(row) && !row.installed;

// Rows that came from the cache, without the marks a detection gives.
export const needsDetection = (rows: DetectionRow[]) => rows.some((row) => row.found === undefined);

export const unmanaged_text = "自行安装 · 不由本程序管理";
