// The chat view's shapes that its hook and its input helpers share, and the rule that ties a
// backend event to the session on screen.
import type { ViewMessage } from "../../store";
import type { SkillRef } from "./chatRules";

export type ChatViewMessage = ViewMessage & { kind?: "agent-picker" | "skill-invocation"; skill?: SkillRef };

// Events of a chat name their session; one without a `session_id` (from an older sender) counts as
// the shown session's, as every event did before they carried one.
export function ofSession(payload: unknown, sessionId: string | null): boolean {
  const named = (payload as { session_id?: unknown } | null)?.session_id;
  return typeof named !== "string" || named === sessionId;
}
