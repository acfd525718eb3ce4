// The text of a failed call, as the user reads it.
import { CommandError } from "../ipc/invoke";

export function errorText(failure: unknown): string {
  if (failure instanceof CommandError) return failure.text;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
