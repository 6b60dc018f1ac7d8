import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { writeBase64File } from "./framework";

afterEach(removeFakeBridge);

describe("writeBase64File", () => {
  it.each([
    ["as it is", "QUJD/+8=", "QUJD/+8="],
    ["line-wrapped", "QUJD\r\n/+8=\n", "QUJD/+8="],
    ["with spaces and tabs", " QU JD\t/+8= ", "QUJD/+8="],
  ])("hands on Base64 text %s, without its white space", async (_, given, sent) => {
    const bridge = installFakeBridge({ "plugin:fs|write_file": () => null });
    await writeBase64File("/home/u/a.pdf", given);
    expect(bridge.calls).toEqual([{ cmd: "plugin:fs|write_file", args: { path: "/home/u/a.pdf", contents: sent } }]);
  });
});
