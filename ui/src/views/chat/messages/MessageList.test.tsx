import { act } from "react";
import { afterEach, expect, test, vi } from "vitest";
import { allByTestId, mount, unmountAll } from "../../../testing/fakeBackend";
import type { ChatState, ChatViewMessage } from "../useChat";

// Every Markdown parse, by its text; the real parser still draws the message.
const parsed: string[] = [];
vi.mock("react-markdown", async (original) => {
  const real = await original<typeof import("react-markdown")>();
  return {
    ...real,
    default: (props: Parameters<typeof real.default>[0]) => {
      parsed.push(String(props.children));
      return real.default(props);
    },
  };
});
const { MessageList } = await import("./MessageList");
const { LocaleProvider } = await import("../../../i18n/locale");

afterEach(async () => {
  await unmountAll();
  parsed.length = 0;
});

const message = (id: string, role: "user" | "assistant", content: string): ChatViewMessage => ({ id, role, content, timestamp: 1700000000 });
const chatOf = (messages: ChatViewMessage[], busy: boolean) =>
  ({ messages, busy, toolLog: [], error: "", requestAgentChat: () => {}, sendWithBuiltIn: () => {} }) as unknown as ChatState;

// Each streamed piece and each key typed draws the list again: only the answer being written may be
// parsed again, or a send's work grows with the length of the conversation.
test("drawing the list again parses only the message whose text changed", async () => {
  const earlier = Array.from({ length: 6 }, (_, index) => message(`m${index}`, index % 2 ? "assistant" : "user", `第 ${index} 条`));
  const onEdit = () => {};
  const view = (messages: ChatViewMessage[], input: string) => (
    <LocaleProvider>
      <MessageList chat={chatOf(messages, true)} toolId="claude-code" onEdit={onEdit} input={input} />
    </LocaleProvider>
  );
  const { root } = await mount(view([...earlier, message("a", "assistant", "你")], ""));
  expect(parsed).toHaveLength(7);

  parsed.length = 0;
  await act(async () => root.render(view([...earlier, message("a", "assistant", "你好")], "")));
  await act(async () => root.render(view([...earlier, message("a", "assistant", "你好")], "下一个问题")));
  expect(parsed).toEqual(["你好"]);
  expect(allByTestId("message-content").map((node) => node.textContent)).toEqual([...earlier.map((entry) => entry.content), "你好"]);
});
