// A demasking map of thousands of rows (a document with 50,000 findings) is
// drawn a part at a time, and every row stays reachable and editable.
import { describe, expect, it } from "vitest";
import { pageErrors, servePage } from "./harness";
import { openView } from "./viewpage";
import { buildViews } from "./views/build";

const site = servePage(buildViews);

const mapping = Array.from({ length: 450 }, (_, i) => ({ label: "PHONE", replacement: `[PHONE-${i + 1}]`, original: `055${i}` }));
const jobs = [{ path: "/home/u/big.txt", filename: "big.txt", status: "completed", progress: 100, demaskMapping: mapping }];

describe("long demasking map", () => {
  it("shows 200 rows at a time, then more on request; a row added is shown and edited", async () => {
    const page = await openView(site.browser, site.url, { view: "demask", jobs });
    await page.locator(".demask-view").waitFor();
    const rows = page.locator(".demask-table tbody tr");
    await expect.poll(() => rows.count()).toBe(200);
    await expect.poll(() => page.locator(".demask-more").textContent()).toBe("Showing 200 of 450 rows. Show 200 more");
    await page.getByRole("button", { name: "Show 200 more" }).click();
    await expect.poll(() => rows.count()).toBe(400);
    await page.getByRole("button", { name: "Show 50 more" }).click();
    await expect.poll(() => rows.count()).toBe(450);
    await expect.poll(() => page.locator(".demask-more").count()).toBe(0);
    await page.getByRole("button", { name: "Add row" }).click();
    await expect.poll(() => rows.count()).toBe(451);
    await rows.nth(450).getByLabel("Replacement").fill("[X-1]");
    await expect.poll(() => rows.nth(450).getByLabel("Replacement").inputValue()).toBe("[X-1]");
    await expect.poll(() => rows.nth(449).getByLabel("Replacement").inputValue()).toBe("[PHONE-450]");
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });
});
