// Subscribes to a backend event for as long as the component is mounted.
import { useEffect, useRef } from "react";
import { listen } from "../ipc/invoke";

export function useEvent<T>(name: string, handler: (payload: T) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let current = true;
    listen<T>(name, (event) => latest.current(event.payload)).then(
      (stop) => (current ? (unlisten = stop) : stop()),
      (failure: unknown) => console.error(`listen ${name} failed`, failure),
    );
    return () => {
      current = false;
      unlisten?.();
    };
  }, [name]);
}
