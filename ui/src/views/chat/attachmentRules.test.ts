import { describe, expect, it } from "vitest";
import { cardText, cutText, imageType, messageContent, readingOf, shownContent, summaries, type Attachment } from "./attachmentRules";

describe("attachments", () => {
  it.each([
    ["/a/shot.PNG", "image"],
    ["C:\\docs\\notes.md", "text"],
    ["/a/report.docx", "document"],
    ["/a/archive.tar", "binary"],
  ])("%s is read as %s", (path, kind) => expect(readingOf(path)).toBe(kind));

  it("names jpg images image/jpeg", () => {
    expect(imageType("/x/a.JPG")).toBe("image/jpeg");
    expect(imageType("/x/a.webp")).toBe("image/webp");
  });

  it("cuts a 5000-character text to 4000 and says so on its card", () => {
    const text = cutText("x".repeat(5000));
    expect(text.startsWith(`${"x".repeat(4000)}\n\n[… 已截断，原文件共 5000 字，仅发送前 4000 字给 AI]`)).toBe(true);
    const attachment: Attachment = { id: "fi_1", kind: "text", name: "big.txt", url: text };
    const [summary] = summaries([attachment]);
    expect(cardText(summary)).toBe(`截断发送 · 4000 / ${text.length} 字`);
  });

  it("adds the attachments to the text and shows the message without their blocks", () => {
    const files: Attachment[] = [
      { id: "1", kind: "text", name: "a.txt", url: "hello" },
      { id: "2", kind: "binary", name: "b.bin", url: "[文件: b.bin]" },
      { id: "3", kind: "image", name: "c.png", url: "data:image/png;base64,AAAA" },
    ];
    const content = messageContent("看看这些", files);
    expect(content).toBe("看看这些\n\n\n\n--- 文件 a.txt ---\nhello\n[文件: b.bin]\n![截图](data:image/png;base64,AAAA)");
    expect(shownContent(content, summaries(files))).toBe("看看这些\n\n![截图](data:image/png;base64,AAAA)".replace("\n\n!", "\n\n!"));
  });
});
