// The sample script of each sandbox language: a greeting, then a count.
export type SandboxLanguage = "python" | "javascript" | "shell";

export const sandbox_languages: { id: SandboxLanguage; label: string }[] = [
  { id: "python", label: "Python" },
  { id: "javascript", label: "JavaScript" },
  { id: "shell", label: "Shell" },
];

export const sandbox_samples: Record<SandboxLanguage, string> = {
  python: '# Orvane Sandbox — Python\nprint("Hello from Orvane!")\nfor i in range(5):\n    print(f"count {i}")\n',
  javascript:
    '// Orvane Sandbox — JavaScript\nconsole.log("Hello from Orvane!");\nfor (let i = 0; i < 5; i++) console.log(`count ${i}`);\n',
  shell: '# Orvane Sandbox — Shell\necho "Hello from Orvane!"\nfor i in 1 2 3 4 5; do echo "count $i"; done\n',
};
