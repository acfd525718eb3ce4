// Agreeing stores the flag and starts a detection run; refusing stores nothing and ends the program.
import { useCallback } from "react";
import { command } from "../ipc/commands";
import { store } from "../store";
import { storage_keys, writeKey } from "../storage";
import { errorText } from "../hooks/errorText";
import { runDetection } from "./useDetection";

export function useRiskAgreement() {
  const agree = useCallback(() => {
    writeKey(storage_keys.riskAgreed, "true");
    store.set({ riskOpen: false });
    void runDetection();
  }, []);
  const refuse = useCallback(() => {
    store.set({ riskOpen: false });
    command("exit_app").catch((failure: unknown) => console.error("exit_app failed", errorText(failure)));
  }, []);
  return { agree, refuse };
}
