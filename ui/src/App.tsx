import { useEffect, useState } from "react";
import { CommandError, invoke } from "./ipc/invoke";

// The first page: the running program's version, asked of the backend.
export function App() {
  const [version, setVersion] = useState<string>();
  const [error, setError] = useState<string>();
  useEffect(() => {
    let current = true;
    invoke<string>("get_app_version").then(
      (text) => current && setVersion(text),
      (failure: unknown) => current && setError(failure instanceof CommandError ? failure.text : String(failure)),
    );
    return () => {
      current = false;
    };
  }, []);
  return (
    <main className="app">
      <h1>Orvane</h1>
      <p data-testid="app-version">{version ?? error ?? ""}</p>
    </main>
  );
}
