// The editor's file tree: kept in local storage under `orvane_filetree` and written back after
// every change. Nodes are plain records; every change answers a new tree.
import { languageOf, type EditorLanguage } from "./editorRules";

export type TreeNode = {
  id: string;
  name: string;
  type: "file" | "folder";
  expanded?: boolean;
  parentId: string | null;
  children?: TreeNode[];
  lang?: EditorLanguage;
  defaultContent?: string;
  savedPath?: string;
};

export const tree_key = "orvane_filetree";
export const root_folder_name = "示例目录";

export const samples: Record<string, string> = {
  "app.py": 'def greet(name):\n    return f"Hello, {name}!"\n\n\nfor name in ["Orvane", "World"]:\n    print(greet(name))\n',
  "script.sh": '#!/bin/sh\necho "Hello from Orvane!"\nfor i in 1 2 3; do\n  echo "step $i"\ndone\n',
  "main.js": 'const items = [3, 1, 2];\nconsole.log("sorted:", [...items].sort());\ndocument.body.innerHTML = "<h1>Hello from Orvane!</h1>";\n',
  "index.html":
    '<h1>Hello from Orvane!</h1>\n<p>编辑左侧代码，右侧实时预览。</p>\n<button onclick="console.log(\'clicked\')">点我</button>\n',
  "style.css": "body {\n  font-family: system-ui, sans-serif;\n}\nh1 {\n  color: #00b4d8;\n}\nbutton {\n  padding: 6px 14px;\n}\n",
  "main.ts": 'interface Tool {\n  id: string;\n  name: string;\n}\n\nconst tool: Tool = { id: "codex", name: "Codex CLI" };\nconsole.log(tool.name);\n',
  "main.rs": 'fn main() {\n    let tools = ["claude", "codex"];\n    for tool in tools {\n        println!("{tool}");\n    }\n}\n',
  "main.go": 'package main\n\nimport "fmt"\n\nfunc main() {\n\tfmt.Println("Hello from Orvane!")\n}\n',
  "data.json": '{\n  "name": "orvane",\n  "tools": ["claude-code", "codex", "gemini-cli"]\n}\n',
  "README.md": "# 示例代码\n\n每个文件是一种语言的小程序。Python 与 Shell 可以直接运行。\n",
};

let counter = 0;
export const newNodeId = () => `node_${Date.now().toString(36)}_${(counter++).toString(36)}`;

export function initialTree(): TreeNode[] {
  const files: TreeNode[] = Object.entries(samples).map(([name, text]) => ({
    id: `sample_${name}`,
    name,
    type: "file",
    parentId: "examples-code",
    lang: languageOf(name),
    defaultContent: text,
  }));
  return [
    {
      id: "examples",
      name: root_folder_name,
      type: "folder",
      expanded: true,
      parentId: null,
      children: [{ id: "examples-code", name: "示例代码", type: "folder", expanded: false, parentId: "examples", children: files }],
    },
  ];
}

export function loadTree(): TreeNode[] {
  try {
    const stored = JSON.parse(localStorage.getItem(tree_key) ?? "null");
    if (Array.isArray(stored) && stored.length) return stored as TreeNode[];
  } catch {
    // a damaged entry gives the first tree again
  }
  return initialTree();
}

export function saveTree(tree: TreeNode[]) {
  try {
    localStorage.setItem(tree_key, JSON.stringify(tree));
  } catch {
    // storage full or refused: the tree lives on for this opening
  }
}

// The tree with `change` applied to the node `id` (which it may replace, or remove by answering null).
export function updateNode(tree: TreeNode[], id: string, change: (node: TreeNode) => TreeNode | null): TreeNode[] {
  const out: TreeNode[] = [];
  for (const node of tree) {
    if (node.id === id) {
      const changed = change(node);
      if (changed) out.push(changed);
    } else out.push(node.children ? { ...node, children: updateNode(node.children, id, change) } : node);
  }
  return out;
}

export function findNode(tree: TreeNode[], id: string): TreeNode | null {
  for (const node of tree) {
    if (node.id === id) return node;
    const inner = node.children ? findNode(node.children, id) : null;
    if (inner) return inner;
  }
  return null;
}

// Adds `node` inside the folder `parentId` (expanded), or at the top when there is none.
export function addNode(tree: TreeNode[], parentId: string | null, node: TreeNode): TreeNode[] {
  if (!parentId || !findNode(tree, parentId)) return [...tree, { ...node, parentId: null }];
  return updateNode(tree, parentId, (folder) => ({
    ...folder,
    expanded: true,
    children: [...(folder.children ?? []), { ...node, parentId }],
  }));
}
