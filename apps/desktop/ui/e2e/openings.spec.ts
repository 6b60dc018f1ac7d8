// A project opened again and reviewed, from the detect view's project panel:
// what the page holds once it is idle is one project's findings, not one more
// for every opening (a toast's text once kept the project it replaced).
import { describe, expect, it } from "vitest";
import type { CDPSession, Page } from "playwright-core";
import { openProjectReview, pageErrors, phonesProject, servePage } from "./harness";

const site = servePage();

// A count no other list of the page has.
const FINDINGS = 1237;

/** After a full collection, the page's arrays of exactly `FINDINGS` elements. */
async function findingLists(cdp: CDPSession): Promise<number> {
  await cdp.send("HeapProfiler.collectGarbage");
  const group = "counted";
  const proto = await cdp.send("Runtime.evaluate", { expression: "Array.prototype", objectGroup: group });
  const found = await cdp.send("Runtime.queryObjects", { prototypeObjectId: proto.result.objectId!, objectGroup: group });
  const counted = await cdp.send("Runtime.callFunctionOn", {
    objectId: found.objects.objectId!,
    functionDeclaration: `function () { return this.filter((a) => a.length === ${FINDINGS}).length; }`,
    returnByValue: true,
  });
  // The query's answer holds what it found until its group is let go.
  await cdp.send("Runtime.releaseObjectGroup", { objectGroup: group });
  return counted.result.value as number;
}

/** Home, once every toast has ended. */
async function homeIdle(page: Page): Promise<void> {
  await page.locator(".app-shell__brand").click();
  await page.locator(".home").waitFor();
  await expect.poll(() => page.locator(".ui-toast").count(), { timeout: 15000 }).toBe(0);
}

describe("a project opened again", () => {
  it("leaves the page holding one project's findings", async () => {
    const page = await openProjectReview(
      site.browser,
      site.url,
      phonesProject(FINDINGS, (i) => `Line ${i}: mobile `),
    );
    const cdp = await page.context().newCDPSession(page);
    await homeIdle(page);
    const first = await findingLists(cdp);
    expect(first).toBeGreaterThan(0);

    for (let n = 2; n <= 3; n++) {
      await page.locator(".home__import").click();
      await page.locator('.step-rail__step[data-step="detect"] button').click();
      await page.locator(".project-panel button").filter({ hasText: "Open project" }).click();
      await page.locator(".ui-toast--success").waitFor();
      await page.locator(".import-actions__review").first().click();
      await page.locator(".review-row.is-selected").waitFor();
      await homeIdle(page);
      expect(await findingLists(cdp), `after opening ${n}`).toBe(first);
    }
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });
});
