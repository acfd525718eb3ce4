// Input for a terminal's shell, kept in the order typed. The backend runs every command as a task of
// its own, so writes sent side by side may overtake each other and reach the shell shuffled; here
// one write is in flight at a time, and what is typed meanwhile goes with the next one.
export function orderedWriter(write: (data: string) => Promise<unknown>): (data: string) => Promise<void> {
  let pending = "";
  let next: Promise<void> | null = null; // the write that will carry `pending`
  let last: Promise<unknown> = Promise.resolve();
  return (data) => {
    pending += data;
    if (!next) {
      const carrying: Promise<void> = last.then(async () => {
        const batch = pending;
        pending = "";
        next = null;
        await write(batch);
      });
      next = carrying;
      last = carrying.catch(() => {});
    }
    return next;
  };
}
