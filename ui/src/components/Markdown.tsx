// GitHub-flavoured Markdown. Raw HTML in the text is never rendered; links open outside the page.
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";

const components: Components = {
  a: ({ href, children }) => (
    <a href={href} target="_blank" rel="noopener noreferrer">
      {children}
    </a>
  ),
  pre: ({ children }) => <>{children}</>,
  code: ({ className, children }) => {
    const language = /language-([\w+-]+)/.exec(className ?? "")?.[1];
    const text = String(children ?? "");
    if (!language && !text.includes("\n")) return <code className="inline-code">{children}</code>;
    return (
      <div className="code-block">
        <div className="code-block-language">{language ?? "code"}</div>
        <pre>
          <code className={className}>{text.replace(/\n$/, "")}</code>
        </pre>
      </div>
    );
  },
};

export function Markdown({ text }: { text: string }) {
  return (
    <div className="markdown">
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={components}>
        {text}
      </ReactMarkdown>
    </div>
  );
}
