// GitHub-flavoured Markdown. Raw HTML in the text is never rendered; links open in the user's browser
// through the shell. An image from an address is never loaded by the page: text a model wrote could
// carry a secret in the address (a prompt injection), and loading it would send the secret out with
// no click. It shows as a link instead; only inline data images are drawn.
import type { ReactNode } from "react";
import ReactMarkdown, { defaultUrlTransform, type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { openUrl } from "../ipc/facilities";

export const data_image = /^data:image\/[a-z0-9.+-]+;base64,/i;

// Image sources may be inline data; every other address passes the default filter.
export const markdownUrlTransform = (url: string, key: string) =>
  key === "src" && data_image.test(url) ? url : defaultUrlTransform(url);

function openOutside(event: { preventDefault(): void; stopPropagation(): void }, href: string) {
  event.preventDefault();
  event.stopPropagation();
  openUrl(href).catch((failure: unknown) => console.error("open failed", failure));
}

export function ExternalLink({ href, children }: { href?: string; children?: ReactNode }) {
  return (
    <a href={href} onClick={(event) => (href ? openOutside(event, href) : event.preventDefault())}>
      {children}
    </a>
  );
}

// An image whose source is an address: a link to it, opened only when the user asks.
export function ImageLink({ src, alt }: { src: string; alt?: string }) {
  return (
    <a href={src} className="message-image-link" data-testid="message-image-link" title={src} onClick={(event) => openOutside(event, src)}>
      🖼 {alt || "图片"}
    </a>
  );
}

const components: Components = {
  a: ({ href, children }) => <ExternalLink href={href}>{children}</ExternalLink>,
  img: ({ src, alt }) => {
    if (typeof src !== "string" || !src) return null;
    return data_image.test(src) ? <img src={src} alt={alt ?? ""} /> : <ImageLink src={src} alt={alt} />;
  },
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
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={components} urlTransform={markdownUrlTransform}>
        {text}
      </ReactMarkdown>
    </div>
  );
}
