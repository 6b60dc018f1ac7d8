import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { COMMAND_NAMES, command, commandGuarded, type CommandResult } from "./commands.gen";

afterEach(removeFakeBridge);

describe("generated command bindings", () => {
  it("passes the arguments through and resolves with the answer", async () => {
    const bridge = installFakeBridge({
      chunk_document: () => ({ id: "1", version: "1.0", success: true, timestamp: "t", data: { chunks: [] }, error: null }),
      select_document: () => null,
    });
    const reply = await command("chunk_document", { documentId: "d1", pages: [], strategy: null });
    expect(reply.success).toBe(true);
    const picked: CommandResult<"select_document"> = await commandGuarded("select_document");
    expect(picked).toBeNull();
    expect(bridge.calls).toEqual([
      { cmd: "chunk_document", args: { documentId: "d1", pages: [], strategy: null } },
      { cmd: "select_document", args: {} },
    ]);
  });

  it("lists every command once", () => {
    expect(COMMAND_NAMES.length).toBe(53);
    expect(new Set(COMMAND_NAMES).size).toBe(53);
  });
});

// Checked by the compiler (tsc in the page build), never run: each call must fail to type-check.
function wrongCalls() {
  // @ts-expect-error a required argument is missing
  void command("chunk_document", { pages: [] });
  // @ts-expect-error a misspelt argument key
  void command("set_masking_config", { placholder: "[X]" });
  // @ts-expect-error a text where a boolean belongs
  void command("set_masking_config", { enabled: "yes" });
  // @ts-expect-error no such command
  void command("set_masking_configs");
  // @ts-expect-error the result of a getter is its section, not text
  const theme: Promise<string> = command("get_appearance_config");
  return theme;
}
void wrongCalls;
