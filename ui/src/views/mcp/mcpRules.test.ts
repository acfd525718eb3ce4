import { describe, expect, it } from "vitest";
import { formArguments, formFromRepository, formProblem, emptyForm, idFromName, mcp_presets, presetArguments, searchAddress } from "./mcpRules";

describe("MCP dialog rules", () => {
  it("makes ids from names and search results", () => {
    expect(idFromName("My Server")).toBe("myserver");
    const form = formFromRepository({ full_name: "acme/Db-Tool", html_url: "", description: null, stargazers_count: 1, pushed_at: "" });
    expect([form.id, form.name, form.transport, form.command, form.args]).toEqual(["db-tool", "Db-Tool", "stdio", "npx", '["-y","@acme/Db-Tool"]']);
  });

  it("sends empty fields as null and enabled unless false", () => {
    expect(formArguments({ ...emptyForm(), id: "a", name: "A", command: "npx" })).toEqual({
      id: "a", name: "A", transport: "stdio", command: "npx", args: null, url: null, env: null, headers: null, enabled: true,
    });
    expect(formArguments({ ...emptyForm(), enabled: false }).enabled).toBe(false);
  });

  it.each([
    { name: "a form with a name and well-formed fields", change: { args: '["-y", "pkg"]', env: '{"KEY": "v"}' }, problem: null },
    { name: "empty optional fields", change: {}, problem: null },
    { name: "a blank name", change: { name: "  " }, problem: "名称不能为空" },
    { name: "arguments that are not JSON", change: { args: '["-y", broken' }, problem: "参数必须是" },
    { name: "arguments that are not an array", change: { args: '"-y pkg"' }, problem: "参数必须是" },
    { name: "arguments that are not all texts", change: { args: '["-y", 3]' }, problem: "参数必须是" },
    { name: "a remote server's stale arguments", change: { transport: "sse", args: "junk" }, problem: null },
    { name: "variables that are an array", change: { env: '["KEY"]' }, problem: "环境变量必须是" },
    { name: "variables with a number", change: { env: '{"PORT": 80}' }, problem: "环境变量必须是" },
  ])("checks $name before saving", ({ change, problem }) => {
    const found = formProblem({ ...emptyForm(), name: "A", command: "npx", ...change });
    if (problem === null) expect(found).toBeNull();
    else expect(found).toContain(problem);
  });

  it("builds presets as npx -y with placeholder keys", () => {
    expect(mcp_presets).toHaveLength(27);
    const slack = presetArguments(mcp_presets.find((preset) => preset.id === "slack")!);
    expect(slack.args).toBe('["-y","@modelcontextprotocol/server-slack"]');
    expect(JSON.parse(slack.env!)).toEqual({ SLACK_BOT_TOKEN: "xxx", SLACK_TEAM_ID: "xxx" });
    expect(presetArguments(mcp_presets[0]).env).toBeNull();
  });

  it("asks the repository search for the keyword and mcp server", () => {
    expect(searchAddress("http://127.0.0.1:9/", "data base")).toBe(
      "http://127.0.0.1:9/search/repositories?q=data%20base%20mcp%20server&sort=stars&order=desc&per_page=20&page=1",
    );
  });
});
