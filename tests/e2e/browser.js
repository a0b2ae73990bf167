// Debian's chromium driven by playwright-core (no browser download).
import { execFileSync } from "node:child_process";
import { chromium } from "playwright-core";
import { admin } from "./server.js";

function chromiumPath() {
  if (process.env.ORVANE_CHROMIUM) return process.env.ORVANE_CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("which", [name]).toString().trim();
    } catch {}
  }
  throw new Error("no chromium found on PATH (set ORVANE_CHROMIUM)");
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
}

export async function logIn(page, baseURL) {
  await page.goto(`${baseURL}/login`);
  await page.getByLabel("User name").fill(admin.username);
  await page.getByLabel("Password").fill(admin.password);
  await page.getByRole("button", { name: "Log in" }).click();
}

// The two screens every page is checked on.
export const viewports = {
  desktop: { viewport: { width: 1366, height: 768 } },
  phone: { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true },
};

// How far the page scrolls sideways (0 when it fits the window).
export const sidewaysScroll = (page) =>
  page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);

// A new context of `browser`, logged in and on the page the login lands on; `failures`
// collects the page's script errors.
export async function loggedInPage(browser, baseURL) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const failures = [];
  page.on("pageerror", (err) => failures.push(err.message));
  await logIn(page, baseURL);
  await page.getByRole("heading", { name: "Teachers", level: 1 }).waitFor();
  return { context, page, failures };
}
