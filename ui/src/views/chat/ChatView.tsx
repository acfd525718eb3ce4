// The chat of the active tool: the session header, the conversation, the toolbar, the input and the
// permission dialog.
import { useCallback, useRef, useState } from "react";
import { store, useAppState } from "../../store";
import { chatToolName } from "./chatRules";
import { ChatInput } from "./input/ChatInput";
import { ChatToolbar } from "./ChatToolbar";
import { MessageList } from "./messages/MessageList";
import { NoSession } from "./session/NoSession";
import { PermissionDialog } from "./PermissionDialog";
import { SessionHeader } from "./session/SessionHeader";
import { useChat } from "./useChat";
import "./chat.css";

export function ChatView() {
  const toolId = useAppState("activeTool");
  const sessions = useAppState("sessions");
  const selected = useAppState("selectedSessionId");
  const session = sessions.find((entry) => entry.id === selected) ?? null;
  const chat = useChat(toolId, session?.id ?? null);
  const [input, setInput] = useState("");
  const inputRef = useRef<HTMLTextAreaElement | null>(null);
  const toolName = chatToolName(toolId);

  // The same function on every draw, so the messages (drawn only when their props change) keep theirs.
  const edit = useCallback((text: string) => {
    setInput(text);
    inputRef.current?.focus();
  }, []);

  return (
    <div className="chat-view" data-testid="chat-view">
      {session ? (
        <>
          <SessionHeader session={session} />
          <MessageList chat={chat} toolId={toolId} onEdit={edit} input={input} />
          <ChatToolbar toolId={toolId} toolName={toolName} />
          <ChatInput
            chat={chat}
            toolId={toolId}
            toolName={toolName}
            input={input}
            setInput={setInput}
            inputRef={inputRef}
            onView={(view) => store.set({ view })}
          />
        </>
      ) : (
        <>
          <NoSession toolName={toolName} />
          <ChatToolbar toolId={toolId} toolName={toolName} />
        </>
      )}
      <PermissionDialog chat={chat} />
    </div>
  );
}
