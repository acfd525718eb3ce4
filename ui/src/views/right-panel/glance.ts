// The right panel's numbers and texts about a session: counts, cleaned excerpts and the summary line.
import type { ViewMessage } from "../../store";
import { attachedFiles, shownContent } from "../chat/input/attachmentRules";

const code_fence = "```";

// Fenced code becomes "[代码]"; Markdown marks go; white space collapses to single blanks.
export function cleanText(text: string): string {
  return text
    .replace(/```[\s\S]*?```/g, "[代码]")
    .replace(/[#*`>|-]/g, "")
    .replace(/\s+/g, " ")
    .trim();
}

// The first `count` characters, without splitting a character made of two UTF-16 units.
export const firstCharacters = (text: string, count: number) => Array.from(text).slice(0, count).join("");

// Fence markers over all messages, halved and rounded down: an unclosed fence is no block.
export function codeBlockCount(messages: ViewMessage[]): number {
  const markers = messages.reduce((sum, message) => sum + (message.content.split(code_fence).length - 1), 0);
  return Math.floor(markers / 2);
}

export type Glance = {
  questions: number;
  answers: number;
  codeBlocks: number;
  attachments: number;
  requests: { timestamp: number; text: string }[];
  progress: string;
};

// A question's files and its text without them; stored questions carry their files in the text.
function question(message: ViewMessage) {
  const files = message.files ?? attachedFiles(message.content);
  return { files, text: files.length ? shownContent(message.content, files) : message.content };
}

export function glanceOf(messages: ViewMessage[]): Glance {
  const users = messages.filter((message) => message.role === "user");
  const assistants = messages.filter((message) => message.role === "assistant");
  const last = assistants[assistants.length - 1];
  return {
    questions: users.length,
    answers: assistants.length,
    codeBlocks: codeBlockCount(messages),
    attachments: messages.reduce((sum, message) => sum + (message.role === "user" ? question(message).files.length : (message.files?.length ?? 0)), 0),
    requests: users
      .slice(-5)
      .reverse()
      .map((message) => ({ timestamp: message.timestamp, text: firstCharacters(cleanText(question(message).text), 80) || "—" })),
    progress: last ? firstCharacters(cleanText(last.content), 260) : "",
  };
}

// Unix seconds as a zh-CN local date and time; "—" when there is none.
export function localDateTime(seconds: number | null | undefined): string {
  if (!seconds) return "—";
  return new Date(seconds * 1000).toLocaleString("zh-CN");
}

export type SummaryFacts = {
  toolName?: string;
  providerName?: string;
  hasKey: boolean;
  title?: string;
  messageCount: number;
  lastActive: string;
  capabilityCount: number;
};

export function summarySentence(facts: SummaryFacts): string {
  return (
    `当前在 ${facts.toolName || "—"} 中，使用 ${facts.providerName || "未配置"} 作为模型提供方（` +
    `${facts.hasKey ? "已配置 Key" : "未配置 Key"}）。本会话「${facts.title || "新对话"}」共 ${facts.messageCount}` +
    ` 条消息，最近活跃于 ${facts.lastActive}。该工具支持 ${facts.capabilityCount} 项专属能力。`
  );
}

// Content that is a whole HTML document offers the HTML view.
export const looksLikeHtml = (content: string) => /<!DOCTYPE html|<html[\s>]/i.test(content);
