// The one error a backend call rejects with: `text` is already written for the user.
export class CommandError extends Error {
  constructor(public text: string) {
    super(text);
    this.name = "CommandError";
  }
}
