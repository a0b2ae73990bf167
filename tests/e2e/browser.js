// Debian's chromium driven by playwright-core (no browser download), and the set-up every
// browser test file shares: a server on a database of its own, a browser, and pages
// logged in in either language at either screen size.
import { execFileSync } from "node:child_process";
import { before, after } from "node:test";
import { chromium } from "playwright-core";
import puppeteer from "puppeteer-core";
import { admin, startServer } from "./server.js";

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

// Debian's firefox-esr over WebDriver BiDi, driven by puppeteer-core, asking for the pages
// in `lang` (a browser-wide preference, so one browser per language).
export async function launchFirefox(lang) {
  const executablePath = process.env.ORVANE_FIREFOX || execFileSync("which", ["firefox-esr"]).toString().trim();
  return puppeteer.launch({
    browser: "firefox", protocol: "webDriverBiDi", executablePath, headless: true,
    extraPrefsFirefox: { "intl.accept_languages": `${languages[lang].locale}, ${lang}` },
  });
}

// A page of a new context of the firefox `browser`, logged in at `baseURL`.
export async function openFirefoxPage(browser, baseURL, { viewport = viewports.desktop.viewport } = {}) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport(viewport);
  await page.goto(`${baseURL}/login`);
  await page.type("#username", admin.username);
  await page.type("#password", admin.password);
  await Promise.all([page.waitForNavigation(), page.click("form.login-form button[type=submit]")]);
  return { page, close: () => context.close() };
}

// The two languages, with what every test reads on the login page and the menu.
export const languages = {
  it: { locale: "it-IT", username: "Nome utente", password: "Password", logIn: "Accedi" },
  en: { locale: "en-GB", username: "User name", password: "Password", logIn: "Log in" },
};

// Fills in and sends the login form the page shows (going there first if it shows none).
export async function logIn(page, baseURL, lang = "en") {
  const words = languages[lang];
  if (!page.url().endsWith("/login")) await page.goto(`${baseURL}/login`);
  await page.getByLabel(words.username).fill(admin.username);
  await page.getByLabel(words.password).fill(admin.password);
  await page.getByRole("button", { name: words.logIn }).click();
}

// The two screens every page is checked on.
export const viewports = {
  desktop: { viewport: { width: 1366, height: 768 } },
  phone: { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true },
};

// How far the page scrolls sideways (0 when it fits the window).
export const sidewaysScroll = (page) =>
  page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);

// Sets up a test file: before its tests, a server on a database of its own (filled by
// `seed(server)` when given, whose result is `env.ids`) and a browser; after them, both
// go. `env.newPage({ lang, screen, ...contextOptions })` opens a page in a new browser
// context that speaks `lang` on `screen`; its `failures` collect the page's script errors.
// `env.open(path, options)` does that, logs in and goes to `path` (when given).
export function serverAndBrowser(seed) {
  const env = {};
  before(async () => {
    [env.server, env.browser] = await Promise.all([startServer(), launchBrowser()]);
    if (seed) env.ids = await seed(env.server);
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.stop();
  });
  env.newPage = async ({ lang = "en", screen = "desktop", ...contextOptions } = {}) => {
    const context = await env.browser.newContext({ locale: languages[lang].locale, ...viewports[screen], ...contextOptions });
    const page = await context.newPage();
    const failures = [];
    page.on("pageerror", (err) => failures.push(err.message));
    return { context, page, failures, close: () => context.close() };
  };
  env.open = async (path = null, options = {}) => {
    const opened = await env.newPage(options);
    await logIn(opened.page, env.server.baseURL, options.lang);
    await opened.page.waitForURL(/\/teachers$/);
    if (path) await opened.page.goto(env.server.baseURL + path);
    return opened;
  };
  return env;
}
