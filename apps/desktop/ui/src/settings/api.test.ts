import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { SECTIONS } from "./api";
import { editedSection } from "./common";

afterEach(removeFakeBridge);

const echo = (args: Record<string, unknown>) => ({ stored: args });

describe("settings sections", () => {
  it.each([
    ["appearance", "get_appearance_config"],
    ["privacy", "get_privacy_config"],
    ["ocr", "get_ocr_config"],
    ["masking", "get_masking_config"],
    ["fusion", "get_fusion_config"],
    ["gliner", "get_gliner_config"],
    ["slm", "get_slm_config"],
    ["chunking", "get_chunking_config"],
  ] as const)("%s is read with %s", async (name, getter) => {
    const bridge = installFakeBridge({ [getter]: () => ({ from: getter }) });
    await expect(SECTIONS[name].load()).resolves.toEqual({ from: getter });
    expect(bridge.commands()).toEqual([getter]);
  });

  it("hands a setter its arguments as the form built them and resolves to the stored section", async () => {
    const bridge = installFakeBridge({ set_masking_config: echo, set_slm_config: echo });
    const form = () => ({ enabled: true, temperature: 0.2 });
    await expect(SECTIONS.masking.save({ defaultStrategy: "hash", preserveLength: null })).resolves.toEqual({
      stored: { defaultStrategy: "hash", preserveLength: null },
    });
    await SECTIONS.slm.save(form());
    expect(bridge.calls).toEqual([
      { cmd: "set_masking_config", args: { defaultStrategy: "hash", preserveLength: null } },
      { cmd: "set_slm_config", args: { enabled: true, temperature: 0.2 } },
    ]);
  });

  it("refuses a key the setter does not take when compiling, since the desktop would drop it", async () => {
    // The bridge passes any key on: only the compiler stands between a misspelt key and a false "saved".
    const bridge = installFakeBridge({
      set_masking_config: echo,
      set_fusion_config: echo,
      get_fusion_config: () => ({ enabled: true }),
    });
    // @ts-expect-error -- a misspelt key in an object literal
    await SECTIONS.masking.save({ defaultStratgy: "hash" });
    const built = () => ({ enabled: true, regexWieght: 0.5 });
    // @ts-expect-error -- a misspelt key in arguments built elsewhere
    await SECTIONS.fusion.save(built());
    const section = await SECTIONS.fusion.load();
    // @ts-expect-error -- the section as read (snake-case keys) is no setter's arguments
    await SECTIONS.fusion.save(section);
    // @ts-expect-error -- a value of the wrong type
    await SECTIONS.masking.save({ enabled: "yes" });
    expect(bridge.calls.map((c) => Object.keys(c.args))).toEqual([
      ["defaultStratgy"],
      ["enabled", "regexWieght"],
      [],
      ["enabled"],
      ["enabled"],
    ]);
  });

  it("types the section as read and each edit by the section's own keys", async () => {
    const stored = { enabled: true, default_strategy: "hash", placeholder: "[X]", preserve_length: true, timeout_seconds: 30 };
    installFakeBridge({ get_masking_config: () => stored });
    const section = await SECTIONS.masking.load();
    expect(section.preserve_length).toBe(true);
    // @ts-expect-error -- a misspelt key of the section read would read as "off"
    expect(section.preserve_lenght).toBeUndefined();
    expect(editedSection(section, "preserve_length", false)).toEqual({ ...stored, preserve_length: false });
    // @ts-expect-error -- a misspelt key of an edit would leave the setting as it was
    expect(editedSection(section, "preserve_lenght", false).preserve_length).toBe(true);
    // @ts-expect-error -- a value of the wrong type for the key
    editedSection(section, "preserve_length", "off");
    expect(section).toEqual(stored);
  });

  it("has no setter for the chunking section: its save fails without calling anything", async () => {
    const bridge = installFakeBridge({});
    // @ts-expect-error -- the chunking section takes no arguments
    await expect(SECTIONS.chunking.save({})).rejects.toThrow("get_chunking_config: read-only");
    expect(bridge.calls).toEqual([]);
  });
});
