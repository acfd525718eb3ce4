// The running program's version, asked of the backend; its error text when the call fails.
import { useEffect, useState } from "react";
import { command } from "../ipc/commands";
import { errorText } from "./errorText";

export const app_version = "0.2.1";

export function useAppVersion(): string {
  const [text, setText] = useState("");
  useEffect(() => {
    let current = true;
    command<string>("get_app_version").then(
      (version) => current && setText(version),
      (failure: unknown) => current && setText(errorText(failure)),
    );
    return () => {
      current = false;
    };
  }, []);
  return text;
}
