import { expect, test } from "vitest";
import { errorLine, languageOf, previewDocument, renameFor, untitledName } from "./editorRules";

test.each([
  ["app.py", "", "python"],
  ["run.bash", "", "shell"],
  ["index.HTM", "", "html"],
  ["notes.markdown", "", "markdown"],
  ["untitled", "const a = 1", "javascript"],
  ["untitled", "print(1)", "python"],
])("the language of %s", (name, text, language) => {
  expect(languageOf(name, text)).toBe(language);
});

test("names follow the language", () => {
  expect(renameFor("app.py", "javascript")).toBe("app.js");
  expect(renameFor("Makefile", "shell")).toBe("Makefile.sh");
  expect(untitledName("typescript")).toBe("untitled.ts");
  expect(untitledName("kotlin")).toBe("untitled.kotlin");
});

test.each([
  [
    "a traceback names the snippet's deepest frame",
    'STDERR:\nTraceback (most recent call last):\n  File "/run/orvane/orvane_py_ab12.py", line 3, in <module>\n    main()\n  File "/run/orvane/orvane_py_ab12.py", line 7, in main\n    1/0\nZeroDivisionError: division by zero',
    "python",
    { line: 7, message: "STDERR:" },
  ],
  ["sh names the line after the script", "STDERR:\n/run/orvane/orvane_sh_x.sh: 4: nope: not found", "shell", { line: 4, message: "STDERR:" }],
  ["a plain line number", "error at Line 12: bad", "shell", { line: 12, message: "error at Line 12: bad" }],
  ["no line", "Error: something", "python", null],
])("%s", (_name, output, language, expected) => {
  expect(errorLine(output, language)).toEqual(expected);
});

test("the preview keeps its carrier element whole and logs the console", () => {
  const page = previewDocument("javascript", 'console.log("</script><b>x</b>")', true);
  expect(page.match(/<\/script>/g)?.length).toBe(2); // the log script's and the carrier's own
  expect(page).toContain("#1e1e1e");
  expect(page).toContain('"["+kind+"] "');
});
