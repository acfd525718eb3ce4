// A message's Markdown: GitHub-flavoured, raw HTML never rendered, links opened by the system, code
// blocks under a header with their language and the run and copy buttons, data-URL images enlargeable.
// An image from an address is never loaded by the page (see components/Markdown): it shows as a link.
import { memo, useState } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { ExternalLink, ImageLink, data_image, markdownUrlTransform } from "../../../components/Markdown";
import { showToastFor } from "../../../store";
import { openCodeEditor } from "../codeEditor";
import { Modal } from "../../../components/Modal";

async function copyText(text: string, done: string) {
  try {
    await navigator.clipboard.writeText(text);
    showToastFor(done, 2000);
  } catch {
    showToastFor("复制失败", 2000);
  }
}

type MdNode = { type: string; value?: string; children?: MdNode[] };

// Every line break inside a paragraph is kept, as chat messages are written: a tool result, a list
// of "• " lines or a model's short lines stay on their own lines instead of running together.
function keepLineBreaks(node: MdNode) {
  if (!node.children) return;
  node.children = node.children.flatMap((child) => {
    if (child.type !== "text" || !child.value?.includes("\n")) {
      keepLineBreaks(child);
      return [child];
    }
    return child.value.split(/\r?\n/).flatMap((line, index): MdNode[] => (index === 0 ? [{ type: "text", value: line }] : [{ type: "break" }, { type: "text", value: line }]));
  });
}
const remarkLineBreaks = () => keepLineBreaks;

function CodeBlock({ language, code }: { language: string; code: string }) {
  return (
    <div className="code-block" data-testid="code-block">
      <div className="code-block-header">
        <span className="code-block-language">{language}</span>
        <button type="button" className="code-block-button" onClick={() => openCodeEditor(code, language)}>
          ▶ 运行
        </button>
        <button type="button" className="code-block-button" onClick={() => void copyText(code, "已复制代码")}>
          复制
        </button>
      </div>
      <pre>
        <code className={`language-${language}`}>{code}</code>
      </pre>
    </div>
  );
}

// Parsing is the costly part of drawing a conversation, so it is redone only when the text changes:
// not for every message each time the list around them is drawn again (each streamed piece, each key
// typed), which made the garbage of a send grow with the length of the conversation.
export const MessageMarkdown = memo(function MessageMarkdown({ text }: { text: string }) {
  const [enlarged, setEnlarged] = useState<string | null>(null);
  const components: Components = {
    a: ({ href, children }) => <ExternalLink href={href}>{children}</ExternalLink>,
    img: ({ src, alt }) => {
      if (typeof src !== "string" || !src) return null;
      if (!data_image.test(src)) return <ImageLink src={src} alt={alt} />;
      return (
        <img
          className="message-image"
          src={src}
          alt={alt ?? ""}
          onClick={(event) => {
            event.stopPropagation();
            setEnlarged(src);
          }}
        />
      );
    },
    pre: ({ children }) => <>{children}</>,
    code: ({ className, children }) => {
      const language = /language-([\w+#.-]+)/.exec(className ?? "")?.[1];
      const code = String(children ?? "");
      if (!language && !code.includes("\n")) return <code className="inline-code">{children}</code>;
      return <CodeBlock language={language ?? "code"} code={code.replace(/\n$/, "")} />;
    },
  };
  return (
    <div className="markdown">
      <ReactMarkdown remarkPlugins={[remarkGfm, remarkLineBreaks]} components={components} urlTransform={markdownUrlTransform}>
        {text}
      </ReactMarkdown>
      {enlarged && (
        // A click on the enlarged image stays here: the message under it would open its preview.
        <div onClick={(event) => event.stopPropagation()}>
          <Modal maskClassName="image-zoom" className="image-zoom-frame" onDismiss={() => setEnlarged(null)} testId="image-zoom">
            <img src={enlarged} alt="" onClick={() => setEnlarged(null)} />
          </Modal>
        </div>
      )}
    </div>
  );
});

export { copyText };
