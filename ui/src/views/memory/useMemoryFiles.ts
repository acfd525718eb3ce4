// Loads a tool's memory files and runs the view's four commands, each answer kept for the tool it
// was asked for: an answer that arrives after the tool changed is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { command } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import type { MemoryFile } from "./memoryRules";

export function useMemoryFiles(toolId: string, enabled: boolean) {
  const [files, setFiles] = useState<MemoryFile[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const current = useRef(toolId);
  current.current = toolId;

  const reload = useCallback(async () => {
    if (!enabled) return;
    const asked = toolId;
    setLoading(true);
    try {
      const answer = await command<MemoryFile[]>("get_memory_files", { toolId: asked });
      if (current.current === asked) {
        setFiles(answer);
        setError("");
      }
    } catch (caught) {
      if (current.current === asked) {
        setFiles([]);
        setError(errorText(caught));
      }
    } finally {
      if (current.current === asked) setLoading(false);
    }
  }, [toolId, enabled]);

  useEffect(() => {
    setFiles([]);
    void reload();
  }, [reload]);

  // Saves over what was read (`readDigest`); answers the dated copy the backend kept of a file it
  // could not show as it was, if any, and what the file holds now.
  const save = (path: string, content: string, readDigest?: string) =>
    command<{ backup: string | null; digest?: string } | null>("save_memory_file", {
      path,
      content,
      ...(readDigest === undefined ? {} : { readDigest }),
    }).then((answer) => ({ backup: answer?.backup ?? null, digest: answer?.digest }));
  const remove = (path: string) => command<null>("delete_memory_file", { path });
  const summarize = (fileContent: string) => command<string>("summarize_memory_file", { fileContent, toolId });
  return { files, setFiles, loading, error, reload, save, remove, summarize };
}
