// The capability switches: the seven capabilities, the stored deny list and the per-class policy,
// loaded together; a switch or a profile stores the whole new list.
import { useCallback, useEffect, useState } from "react";
import { command } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";

export type CapabilityInfo = { key: string; label: string; category: string };
export type CapabilityStatus = "denied" | "allowed" | "asks";
type HarnessSettings = { perm_policy?: Record<string, unknown>; boundary_note?: unknown };

const logged = (what: string) => (failure: unknown) => console.error(`${what} failed`, errorText(failure));

export function capabilityStatus(capability: CapabilityInfo, deny: string[], policy: Record<string, unknown> | undefined): CapabilityStatus {
  if (deny.includes(capability.key)) return "denied";
  return policy?.[capability.category] === "auto" ? "allowed" : "asks";
}

export function useCapabilities() {
  const [capabilities, setCapabilities] = useState<CapabilityInfo[] | null>(null);
  const [deny, setDeny] = useState<string[]>([]);
  const [policy, setPolicy] = useState<Record<string, unknown> | undefined>(undefined);
  // The system's note that unasked commands run without the kernel's write boundary.
  const [boundaryNote, setBoundaryNote] = useState("");

  useEffect(() => {
    let current = true;
    Promise.all([
      command<CapabilityInfo[]>("get_capabilities"),
      command<string[]>("get_capability_deny"),
      command<HarnessSettings>("get_harness_settings"),
    ]).then(([list, denied, settings]) => {
      if (!current) return;
      setCapabilities(list);
      setDeny(denied);
      setPolicy(settings?.perm_policy && typeof settings.perm_policy === "object" ? settings.perm_policy : undefined);
      setBoundaryNote(typeof settings?.boundary_note === "string" ? settings.boundary_note : "");
    }, logged("load capabilities"));
    return () => {
      current = false;
    };
  }, []);

  // The list shown changes only once the store succeeded.
  const toggle = useCallback(
    (key: string) => {
      const next = deny.includes(key) ? deny.filter((entry) => entry !== key) : [...deny, key];
      command("set_capability_deny", { deny: next }).then(() => setDeny(next), logged("set_capability_deny"));
    },
    [deny],
  );
  const applyProfile = useCallback((profile: "default" | "relaxed" | "strict") => {
    command<string[]>("apply_capability_profile", { profile }).then(setDeny, logged("apply_capability_profile"));
  }, []);

  return { capabilities, deny, policy, boundaryNote, toggle, applyProfile };
}
