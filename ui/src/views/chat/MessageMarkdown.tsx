// A message's Markdown: GitHub-flavoured, raw HTML never rendered, links opened by the system, code
// blocks under a header with their language and the run and copy buttons, data-URL images enlargeable.
import { useState } from "react";
import ReactMarkdown, { defaultUrlTransform, type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { openUrl } from "../../ipc/facilities";
import { showToast } from "../../store";
import { openCodeEditor } from "./codeEditor";

const data_image = /^data:image\/[a-z0-9.+-]+;base64,/i;

// Image sources may be inline data; every other address passes the default filter.
const urlTransform = (url: string, key: string) => (key === "src" && data_image.test(url) ? url : defaultUrlTransform(url));

async function copyText(text: string, done: string) {
  try {
    await navigator.clipboard.writeText(text);
    showToast(done);
  } catch {
    showToast("复制失败");
  }
}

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

export function MessageMarkdown({ text }: { text: string }) {
  const [enlarged, setEnlarged] = useState<string | null>(null);
  const components: Components = {
    a: ({ href, children }) => (
      <a
        href={href}
        onClick={(event) => {
          event.preventDefault();
          event.stopPropagation();
          if (href) openUrl(href).catch((failure: unknown) => console.error("open failed", failure));
        }}
      >
        {children}
      </a>
    ),
    img: ({ src, alt }) => (
      <img
        className="message-image"
        src={typeof src === "string" ? src : undefined}
        alt={alt ?? ""}
        onClick={(event) => {
          event.stopPropagation();
          if (typeof src === "string") setEnlarged(src);
        }}
      />
    ),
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
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={components} urlTransform={urlTransform}>
        {text}
      </ReactMarkdown>
      {enlarged && (
        <div
          className="image-zoom"
          data-testid="image-zoom"
          onClick={(event) => {
            event.stopPropagation();
            setEnlarged(null);
          }}
        >
          <img src={enlarged} alt="" />
        </div>
      )}
    </div>
  );
}

export { copyText };
