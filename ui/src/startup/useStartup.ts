// Drives the splash: the start-up check runs beside a 7 s minimum, and the page moves to the
// check's target once both are over.
import { useEffect, useState } from "react";
import { command } from "../ipc/commands";
import { store } from "../store";
import { firstRunCompleted, riskAgreed } from "../storage";
import { runStartupCheck, type StartupOutcome } from "./startupCheck";

export const splash_minimum_ms = 7000;

export function useStartup() {
  const [outcome, setOutcome] = useState<StartupOutcome | null>(null);
  const [minimumOver, setMinimumOver] = useState(false);

  useEffect(() => {
    let current = true; // nothing changes once the page has unmounted
    runStartupCheck(command, riskAgreed(), firstRunCompleted).then((result) => {
      if (!current) return;
      store.set({ detectionRows: result.rows, installedIds: result.installedIds, tools: result.tools, providers: result.providers });
      setOutcome(result);
    });
    return () => {
      current = false;
    };
  }, []);

  useEffect(() => {
    const timer = setTimeout(() => setMinimumOver(true), splash_minimum_ms);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    if (outcome && minimumOver && store.get().phase === "splash") store.set({ phase: outcome.target });
  }, [outcome, minimumOver]);
}
