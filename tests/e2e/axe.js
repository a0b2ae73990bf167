// axe-core's standard rule set, run inside the page under test.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// The violations that fail a page: every serious or critical one, and any about colour
// contrast, each as "rule (impact): help [targets]". `page` is a playwright or puppeteer
// page: both evaluate a script text in the page and return its value.
export async function accessibilityFaults(page) {
  const results = await page.evaluate(`${axeSource}
    axe.run(document, { resultTypes: ["violations"] }).then((r) => r.violations.map((v) => ({
      id: v.id, impact: v.impact, help: v.help, targets: v.nodes.map((n) => n.target.join(" ")),
    })))`);
  return results
    .filter((v) => ["serious", "critical"].includes(v.impact) || v.id.includes("contrast"))
    .map((v) => `${v.id} (${v.impact}): ${v.help} [${v.targets.join(", ")}]`);
}
