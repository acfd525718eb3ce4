// The one door to the backend. (Placeholder until the bridge-aware version lands.)
export class CommandError extends Error {
  constructor(public text: string) {
    super(text);
  }
}

export async function invoke<T>(cmd: string, args: object = {}): Promise<T> {
  void cmd;
  void args;
  throw new CommandError("no backend");
}

export async function listen<T>(event: string, handler: (event: { payload: T }) => void): Promise<() => void> {
  void event;
  void handler;
  return () => {};
}
