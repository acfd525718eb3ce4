// The chat input's extras: files from the open dialog (the browser's picker in a browser tab) or
// dropped on the input, the screenshot with its crop, voice input where the browser has speech
// recognition, and the pending attachments.
import { useEffect, useRef, useState } from "react";
import { command } from "../../../ipc/commands";
import { openDialog } from "../../../ipc/facilities";
import { pickInBrowser, readBase64, readDataUrl } from "../../../ipc/browserFiles";
import { inDesktopWindow } from "../../../ipc/transport";
import { errorText } from "../../../hooks/errorText";
import { useEvent } from "../../../hooks/useEvent";
import { showToastFor } from "../../../store";
import { attachment_filters, binaryMarker, cardText, decodeText, document_too_big, max_document_bytes, cutText, fileName, imageType, readingOf, summaries, unreadMarker, type Attachment } from "./attachmentRules";
import { ScreenshotOverlay } from "./ScreenshotOverlay";

// The desktop window's event for files dropped onto it from another program.
export const file_drop_event = "orvane://drag-drop";

const random36 = (count: number) => Array.from({ length: count }, () => Math.floor(Math.random() * 36).toString(36)).join("");
const fileId = () => `fi_${Date.now()}_${random36(4)}`;

// A file that could not be read stays in its batch as a marker with the reason, so the files picked
// with it are attached all the same.
async function orUnread(name: string, read: () => Promise<Attachment>): Promise<Attachment> {
  try {
    return await read();
  } catch (failure) {
    return { id: fileId(), kind: "binary", name, url: unreadMarker(name, errorText(failure)) };
  }
}

// Reads one path as the attachment its extension calls for.
const readPath = (path: string) => orUnread(fileName(path), () => readPathAs(path));

async function readPathAs(path: string): Promise<Attachment> {
  const name = fileName(path);
  switch (readingOf(path)) {
    case "image":
      return { id: fileId(), kind: "image", name, url: `data:${imageType(path)};base64,${await command<string>("read_file_base64", { path })}` };
    case "text":
      return { id: fileId(), kind: "text", name, url: cutText(await command<string>("read_file_text", { path })) };
    case "document":
      try {
        return { id: fileId(), kind: "text", name, url: await command<string>("parse_binary_file", { path }) };
      } catch (failure) {
        return { id: fileId(), kind: "binary", name, url: binaryMarker(name, errorText(failure)) };
      }
    default:
      return { id: fileId(), kind: "binary", name, url: binaryMarker(name) };
  }
}

// A file dropped from the desktop arrives without its path: it is read in the page, and a document's
// bytes go to the backend for its text.
const readDropped = (file: File) => orUnread(file.name || "file", () => readDroppedAs(file));

async function readDroppedAs(file: File): Promise<Attachment> {
  const name = file.name || "file";
  switch (readingOf(name)) {
    case "image":
      return { id: fileId(), kind: "image", name, url: await readDataUrl(file) };
    case "text":
      return { id: fileId(), kind: "text", name, url: cutText(decodeText(await file.arrayBuffer())) };
    case "document":
      if (file.size > max_document_bytes) return { id: fileId(), kind: "binary", name, url: binaryMarker(name, document_too_big) };
      try {
        const data = await readBase64(file);
        return { id: fileId(), kind: "text", name, url: await command<string>("parse_binary_data", { name, data }) };
      } catch (failure) {
        return { id: fileId(), kind: "binary", name, url: binaryMarker(name, errorText(failure)) };
      }
    default:
      return { id: fileId(), kind: "binary", name, url: binaryMarker(name) };
  }
}

// The dropped files read in order.
async function readAllDropped(files: File[]): Promise<Attachment[]> {
  const read: Attachment[] = [];
  for (const file of files) read.push(await readDropped(file));
  return read;
}

const addedToast = (count: number) => showToastFor(count === 1 ? "已添加附件" : `已添加 ${count} 个附件`, 2000);

type SpeechRecognitionLike = {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  start: () => void;
  stop: () => void;
  onresult: ((event: { resultIndex: number; results: ArrayLike<{ isFinal: boolean; 0: { transcript: string } }> }) => void) | null;
  onend: (() => void) | null;
  onerror: ((event: { error?: string }) => void) | null;
};

type RecognitionConstructor = new () => SpeechRecognitionLike;
const recognitionOf = (scope: object): RecognitionConstructor | undefined => {
  const named = scope as { SpeechRecognition?: RecognitionConstructor; webkitSpeechRecognition?: RecognitionConstructor };
  return named.SpeechRecognition ?? named.webkitSpeechRecognition;
};

export const no_recognition_text = "当前浏览器不支持语音输入";

// What the user reads for the recognition's error code; none for a stop the user asked for.
export function recognitionFailure(code: string | undefined): string | null {
  switch (code) {
    case "aborted":
      return null;
    case "no-speech":
      return "没有听到声音，请靠近麦克风再试";
    case "audio-capture":
      return "未检测到可用的麦克风";
    case "not-allowed":
      return "未获准使用麦克风，请在浏览器中允许本页使用麦克风";
    case "service-not-allowed":
      return "浏览器不允许使用语音识别服务";
    case "network":
      return "无法连接语音识别服务（需要联网）";
    case "language-not-supported":
      return "语音识别不支持中文";
    default:
      return `语音识别出错（${code || "未知原因"}）`;
  }
}

export function useAttachments() {
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const add = (list: Attachment[]) => {
    setAttachments((current) => [...current, ...list]);
    addedToast(list.length);
  };
  const pickFiles = async () => {
    try {
      let chosen: string | string[] | null;
      try {
        chosen = await openDialog({ multiple: true, filters: attachment_filters });
      } catch (failure) {
        // A browser tab has no open dialog of the program's: when it refuses, the browser's own
        // picker serves, and its files are read like dropped ones (bytes, not paths).
        if (inDesktopWindow()) throw failure;
        const read = await readAllDropped(await pickInBrowser({ multiple: true }));
        if (read.length) add(read);
        return;
      }
      if (!chosen) return;
      const paths = Array.isArray(chosen) ? chosen : [chosen];
      const read: Attachment[] = [];
      for (const path of paths) read.push(await readPath(path));
      add(read);
    } catch (failure) {
      showToastFor(`文件读取失败: ${errorText(failure)}`, 3000);
    }
  };
  const remove = (id: string) => setAttachments((current) => current.filter((a) => a.id !== id));
  const take = () => {
    const taken = attachments;
    setAttachments([]);
    return taken;
  };
  // Puts back what `take` gave, ahead of files attached since.
  const restore = (list: Attachment[]) => setAttachments((current) => [...list, ...current]);
  // Files dropped anywhere on the window while the input is shown are attached (and the browser
  // does not open them in place of the program).
  useEffect(() => {
    const carriesFiles = (event: DragEvent) => event.dataTransfer?.types.includes("Files") ?? false;
    const over = (event: DragEvent) => carriesFiles(event) && event.preventDefault();
    const drop = (event: DragEvent) => {
      const dropped = [...(event.dataTransfer?.files ?? [])];
      if (dropped.length === 0) return;
      event.preventDefault();
      void readAllDropped(dropped).then((read) => {
        if (!read.length) return;
        setAttachments((current) => [...current, ...read]);
        addedToast(read.length);
      });
    };
    window.addEventListener("dragover", over);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragover", over);
      window.removeEventListener("drop", drop);
    };
  }, []);
  // The desktop window hands files dropped from another program over by path.
  useEvent<{ paths?: unknown }>(file_drop_event, ({ paths }) => {
    const dropped = Array.isArray(paths) ? paths.filter((path): path is string => typeof path === "string") : [];
    if (!dropped.length) return;
    void Promise.all(dropped.map(readPath)).then(add, (failure) => showToastFor(`文件读取失败: ${errorText(failure)}`, 3000));
  });
  return { attachments, add, pickFiles, remove, take, restore };
}

export type AttachmentState = ReturnType<typeof useAttachments>;

export function InputExtras({ files, onVoiceText }: { files: AttachmentState; onVoiceText: (text: string) => void }) {
  const [shot, setShot] = useState<string | null>(null);
  const [listening, setListening] = useState(false);
  // Why the screenshot cannot work here: in a browser tab a capture that failed (no screen to take,
  // no display to reach) fails the same way again.
  const [shotBlocked, setShotBlocked] = useState<string | null>(null);
  const recognition = useRef<SpeechRecognitionLike | null>(null);
  const Recognition = recognitionOf(window);

  const screenshot = async () => {
    showToastFor("正在截图…", 3000);
    try {
      const image = await command<string>("capture_immediate");
      if (!image || image.length < 100) return showToastFor("截图失败", 3000);
      setShot(image);
    } catch (failure) {
      const reason = errorText(failure);
      showToastFor(`截图失败: ${reason}`, 3000);
      if (!inDesktopWindow()) setShotBlocked(reason);
    }
  };

  const voice = () => {
    if (listening) return recognition.current?.stop();
    if (!Recognition) return showToastFor(no_recognition_text, 3000);
    const listener = new Recognition();
    listener.continuous = true;
    listener.interimResults = true;
    listener.lang = "zh-CN";
    listener.onresult = (event) => {
      for (let i = event.resultIndex; i < event.results.length; i++) if (event.results[i].isFinal) onVoiceText(event.results[i][0].transcript);
    };
    listener.onend = () => setListening(false);
    listener.onerror = (event) => {
      setListening(false);
      const reason = recognitionFailure(event?.error);
      if (reason) showToastFor(`语音识别失败: ${reason}`, 4000);
    };
    recognition.current = listener;
    try {
      listener.start();
    } catch (failure) {
      return showToastFor(`语音识别失败: ${errorText(failure)}`, 4000);
    }
    setListening(true);
    showToastFor("正在聆听…", 2000);
  };

  return (
    <>
      <button type="button" className="link-button" data-testid="attach-files" title="上传文件" onClick={() => void files.pickFiles()}>
        📎 上传文件
      </button>
      <button
        type="button"
        className="link-button"
        data-testid="take-screenshot"
        title={shotBlocked ? `截图不可用: ${shotBlocked}` : "截图"}
        disabled={shotBlocked !== null}
        onClick={() => void screenshot()}
      >
        ✂️ 截图
      </button>
      <button
        type="button"
        className={listening ? "link-button active" : "link-button"}
        data-testid="voice-input"
        title={Recognition ? "语音输入" : no_recognition_text}
        disabled={!Recognition}
        onClick={voice}
      >
        {listening ? "⏹ 停止聆听" : "🎤 语音"}
      </button>
      {shot ? (
        <ScreenshotOverlay
          image={shot}
          onDone={(cropped) => {
            setShot(null);
            if (cropped) {
              files.add([{ id: `ss_${Date.now()}`, kind: "image", name: "截图", url: cropped }]);
              showToastFor("截图已添加", 2000);
            }
          }}
        />
      ) : null}
    </>
  );
}

export function PendingAttachments({ files }: { files: AttachmentState }) {
  if (files.attachments.length === 0) return null;
  return (
    <div className="pending-attachments" data-testid="pending-attachments">
      {files.attachments.map((a) => (
        <div key={a.id} className="pending-attachment">
          {a.kind === "image" ? (
            <img src={a.url} alt={a.name} />
          ) : a.kind === "text" ? (
            <span title={cardText(summaries([a])[0])}>📄 {a.name}</span>
          ) : (
            <span title={a.url}>📎 {a.name}</span>
          )}
          <button type="button" className="icon-button" title="移除" onClick={() => files.remove(a.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
