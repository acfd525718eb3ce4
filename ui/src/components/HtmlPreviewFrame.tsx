// Shows untrusted HTML (an agent's answer, a file being edited) in the program's preview frame. Its
// scripts run there, in an opaque origin without network, so they reach neither the page, its
// storage and token, nor the backend. The HTML goes to the frame by postMessage and nowhere else.
import { useRef } from "react";

export const preview_frame_url = "/preview-frame.html";

type Props = { html: string; className: string; title: string; testId: string };

// One frame per text: a frame writes the HTML it is given once, so a new text needs a new frame.
export function HtmlPreviewFrame(props: Props) {
  return <OneDocument key={props.html} {...props} />;
}

function OneDocument({ html, className, title, testId }: Props) {
  const sent = useRef(false);
  return (
    <iframe
      className={className}
      title={title}
      sandbox="allow-scripts"
      src={preview_frame_url}
      data-testid={testId}
      onLoad={(event) => {
        if (sent.current) return;
        sent.current = true;
        // An opaque origin has no name to address: "*" reaches whatever this frame holds, which the
        // page's frame-src keeps to the program's own documents.
        event.currentTarget.contentWindow?.postMessage({ type: "orvane-preview", html }, "*");
      }}
    />
  );
}
