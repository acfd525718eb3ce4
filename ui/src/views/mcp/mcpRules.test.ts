import { describe, expect, it } from "vitest";
import { formArguments, formFromRepository, emptyForm, idFromName, mcp_presets, presetArguments, searchAddress } from "./mcpRules";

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
