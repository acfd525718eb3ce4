import { describe, expect, it } from "vitest";
import { attachedFiles, cardText, cutText, imageType, messageContent, readingOf, shownContent, summaries, type Attachment } from "./attachmentRules";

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

  it("leaves a file's own blank lines out of the shown message, up to the next attachment", () => {
    const files: Attachment[] = [
      { id: "1", kind: "text", name: "notes.md", url: "第一段\n\n第二段\n\n\n第三段" },
      { id: "2", kind: "text", name: "b.txt", url: "乙" },
    ];
    const content = messageContent("总结", files);
    expect(shownContent(content, summaries(files))).toBe("总结");
  });

  // The stored conversation keeps only the content: a reloaded message finds its files in it.
  it.each([
    ["text files, a cut one and a binary", [
      { id: "1", kind: "text", name: "a.md", url: "甲\n\n乙" },
      { id: "2", kind: "text", name: "big.txt", url: cutText("x".repeat(5000)) },
      { id: "3", kind: "binary", name: "c.bin", url: "[文件: c.bin]" },
    ] as Attachment[], [
      { name: "a.md", kind: "text", chars: 4, truncated: false },
      { name: "big.txt", kind: "text", chars: 4000, truncated: true, originalChars: 5000 },
      { name: "c.bin", kind: "binary" },
    ]],
    ["two files of one name, and a binary marker inside a file's text", [
      { id: "1", kind: "text", name: "notes.txt", url: "第一份" },
      { id: "2", kind: "binary", name: "x.bin", url: "[文件: x.bin]" },
      { id: "3", kind: "text", name: "notes.txt", url: "第二份 [文件: quoted.bin] 完" },
      { id: "4", kind: "binary", name: "x.bin", url: "[文件: x.bin]" },
    ] as Attachment[], [
      { name: "notes.txt", kind: "text", chars: 3, truncated: false },
      { name: "x.bin", kind: "binary" },
      { name: "notes.txt", kind: "text", chars: 22, truncated: false },
      { name: "x.bin", kind: "binary" },
    ]],
    ["an image only", [{ id: "1", kind: "image", name: "s.png", url: "data:image/png;base64,AAAA" }] as Attachment[], []],
  ])("reads back %s", (_, files, expected) => {
    const content = messageContent("看看", files);
    expect(attachedFiles(content)).toEqual(expected);
    expect(shownContent(content, attachedFiles(content))).toBe(shownContent(content, summaries(files)));
  });

  it("finds nothing in a message without attachments", () => {
    expect(attachedFiles("普通的问题\n--- 不是文件 ---")).toEqual([]);
  });
});
