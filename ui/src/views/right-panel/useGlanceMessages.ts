// Loads the selected session's messages for the glance tab; a failure counts as no messages.
import { useEffect, useState } from "react";
import { command, type ChatMessage } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";

export function useGlanceMessages(sessionId: string | null, messageCount: number, active: boolean) {
  const [state, setState] = useState<{ messages: ChatMessage[]; loading: boolean }>({ messages: [], loading: false });
  useEffect(() => {
    if (!active || !sessionId) return;
    let current = true;
    setState({ messages: [], loading: true });
    command<ChatMessage[]>("get_chat_messages", { sessionId }).then(
      (messages) => current && setState({ messages, loading: false }),
      (failure: unknown) => {
        console.error("get_chat_messages failed", errorText(failure));
        if (current) setState({ messages: [], loading: false });
      },
    );
    return () => {
      current = false;
    };
  }, [sessionId, messageCount, active]);
  return state;
}
