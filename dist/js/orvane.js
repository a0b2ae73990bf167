// The scripts every page shares: its texts, the in-page dialog, the calls of the JSON
// endpoints (noticing an ended session), delete buttons, confirmed links, and keeping
// a form's fields when its post meets an ended session.

// The page's texts, rendered by the template in the page's language (#messages).
const messages = JSON.parse(document.getElementById("messages")?.textContent || "{}");
export function t(key, values = {}) {
  return (messages[key] ?? key).replace(/\{(\w+)\}/g, (_, name) => values[name] ?? "");
}

// The office is Italian: names are listed in Italian order whatever the page's language
// ("10B" after "2B", accents and case aside).
export const italianOrder = new Intl.Collator("it", { numeric: true, sensitivity: "base" });

// ---- The dialog --------------------------------------------------------------------

// Shows a modal dialog: `text` (one plain sentence), optional `details` folded under
// "Details", optional `link` ({href, text}); with `confirm` it asks and resolves to
// whether the user agreed, else it resolves when closed.
export function dialog({ text, details = "", link = null, confirm = false }) {
  const box = document.createElement("dialog");
  box.className = "message";
  box.setAttribute("aria-labelledby", "dialog-text");
  const sentence = document.createElement("p");
  sentence.id = "dialog-text";
  sentence.textContent = text;
  box.append(sentence);
  if (link) {
    const a = document.createElement("a");
    a.href = link.href;
    a.textContent = link.text;
    box.append(a);
  }
  if (details) {
    const fold = document.createElement("details");
    const summary = document.createElement("summary");
    summary.textContent = t("details");
    const pre = document.createElement("pre");
    pre.textContent = details;
    pre.tabIndex = 0;  // long texts scroll: the keyboard must reach them
    fold.append(summary, pre);
    box.append(fold);
  }
  const buttons = document.createElement("form");
  buttons.method = "dialog";
  buttons.className = "buttons";
  const button = (value, label, cls = "") => {
    const b = document.createElement("button");
    b.value = value;
    b.textContent = label;
    if (cls) b.className = cls;
    buttons.append(b);
    return b;
  };
  const first = confirm ? button("yes", t("ok")) : button("close", t("close"));
  if (confirm) button("no", t("cancel"), "secondary");
  box.append(buttons);
  document.body.append(box);
  return new Promise((resolve) => {
    box.addEventListener("close", () => {
      box.remove();
      resolve(box.returnValue === "yes");
    });
    box.showModal();
    first.focus();
  });
}

// ---- Calls of the JSON endpoints ---------------------------------------------------

// The session ended: the call was sent on to the login page.
export class SessionEnded extends Error {}
// The server refused: `text` is its reply (the 500 text).
export class Refused extends Error {}
// The line of a failure reply that says why ("record not found"), without the trace the
// server's log keeps.
export function reason(text) {
  return text.split("\n")[0].replace(/^PANIC: /, "");
}

// fetch for the JSON endpoints: the reply's JSON (null for an empty body). Throws
// SessionEnded when the call landed on the login page (a redirect, or a page where JSON
// was asked for), Refused when the server answered with an error.
export async function call(url, options = {}) {
  const reply = await fetch(url, {
    credentials: "same-origin",
    ...options,
    headers: { Accept: "application/json", ...(options.headers ?? {}) },
  });
  const body = await reply.text();
  if (reply.redirected && new URL(reply.url).pathname === "/login") throw new SessionEnded();
  if (!reply.ok) throw new Refused(body);
  if (body === "") return null;
  if (!(reply.headers.get("content-type") ?? "").includes("json")) throw new SessionEnded();
  return JSON.parse(body);
}

// Says in the dialog why `failure` (one of call's errors) stopped an action.
export function explain(failure, sentence) {
  if (failure instanceof SessionEnded)
    return dialog({ text: t("sessionEnded"), link: { href: "/login", text: t("logInAgain") } });
  return dialog({ text: sentence, details: reason(failure.message) });
}

// ---- Delete buttons and confirmed links --------------------------------------------

// <button data-delete="/subjects/3/delete" data-confirm="..." [data-dependents="/classes/3/dependents"]>:
// asks (with what depends on the record, when the server can tell), then deletes and
// follows the reply's redirect_url.
async function deleteRecord(button) {
  let question = button.dataset.confirm;
  let dependents = null;
  if (button.dataset.dependents) {
    try {
      dependents = await call(button.dataset.dependents);
      if (dependents.text) question += " " + dependents.text;
    } catch {
      // Asked plainly instead: the delete itself then says what stopped it.
    }
  }
  if (dependents?.bulk) {
    const choice = await chooseDependents(question, dependents.move_to);
    if (!choice) return;
    if (choice.dependents !== "leave") return deleteWithDependents(button, dependents.bulk, choice);
  } else if (question && !(await dialog({ text: question, confirm: true }))) return;
  button.disabled = true;
  try {
    const { redirect_url: target } = await call(button.dataset.delete, { method: "DELETE" });
    window.location.assign(target);
  } catch (failure) {
    button.disabled = false;
    // Deleted meanwhile (by another tab or person): said plainly, with the list linked.
    if (failure instanceof Refused && reason(failure.message) === "record not found") {
      const list = "/" + new URL(button.dataset.delete, location.href).pathname.split("/")[1];
      return dialog({ text: t("gone"), link: { href: list, text: t("toList") } });
    }
    explain(failure, t("deleteFailed"));
  }
}

// Asks what becomes of a record's activities when it is deleted: left as they are (the
// plain delete), deleted too, or moved to one of `moveTo` ([{id, name}]). Resolves to
// { dependents, to } or null when the user cancels.
function chooseDependents(question, moveTo) {
  const box = document.createElement("dialog");
  box.className = "message";
  box.setAttribute("aria-labelledby", "dialog-text");
  const form = document.createElement("form");
  form.method = "dialog";
  const sentence = Object.assign(document.createElement("p"), { id: "dialog-text", textContent: question });
  const group = document.createElement("fieldset");
  group.append(Object.assign(document.createElement("legend"), { textContent: t("dependents.legend") }));
  const option = (value, label, extra = null) => {
    const line = Object.assign(document.createElement("div"), { className: "choice" });
    const radio = Object.assign(document.createElement("input"), { type: "radio", name: "dependents", value, id: `dependents-choice-${value}` });
    const text = Object.assign(document.createElement("label"), { htmlFor: radio.id, textContent: label });
    line.append(radio, text);
    if (extra) line.append(extra);
    group.append(line);
    return radio;
  };
  const target = document.createElement("select");
  target.setAttribute("aria-label", t("dependents.move"));
  for (const { id, name } of moveTo) target.add(new Option(name, id));
  option("delete", t("dependents.delete"));
  const move = option("move", t("dependents.move"), target);
  option("leave", t("dependents.leave")).checked = true;
  if (moveTo.length === 0) move.disabled = target.disabled = true;
  target.addEventListener("change", () => (move.checked = true));
  const buttons = Object.assign(document.createElement("div"), { className: "buttons" });
  const ok = Object.assign(document.createElement("button"), { value: "yes", textContent: t("ok") });
  const cancel = Object.assign(document.createElement("button"), { value: "no", textContent: t("cancel"), className: "secondary" });
  buttons.append(ok, cancel);
  form.append(sentence, group, buttons);
  box.append(form);
  document.body.append(box);
  return new Promise((resolve) => {
    box.addEventListener("close", () => {
      const dependents = new FormData(form).get("dependents");
      box.remove();
      resolve(box.returnValue === "yes" ? { dependents, to: target.value } : null);
    });
    box.showModal();
    ok.focus();
  });
}

// Deletes the record of `button` through the bulk endpoint `bulk`, its activities deleted
// or moved as chosen: a plain confirmed post, so the list it lands on says what was done.
function deleteWithDependents(button, bulk, { dependents, to }) {
  const id = /\/(\d+)\/delete$/.exec(button.dataset.delete)?.[1];
  const form = Object.assign(document.createElement("form"), { method: "post", action: bulk, hidden: true });
  const fields = { ids: id, dependents, to, confirmed: "1" };
  for (const [name, value] of Object.entries(fields))
    form.append(Object.assign(document.createElement("input"), { type: "hidden", name, value }));
  document.body.append(form);
  form.submit();
}

document.addEventListener("click", async (event) => {
  const button = event.target.closest("button[data-delete]");
  if (button) {
    event.preventDefault();
    return deleteRecord(button);
  }
  // <a data-confirm="...">: the link is followed once the user agrees.
  const link = event.target.closest("a[data-confirm]");
  if (link) {
    event.preventDefault();
    if (await dialog({ text: link.dataset.confirm, confirm: true })) window.location.assign(link.href);
  }
});

// ---- Forms that meet an ended session ----------------------------------------------

// A posted form whose session has ended reaches the login page (the browser repeats the
// post there). Each post is kept in sessionStorage; the login page marks it pending;
// after the next login the browser goes back to the form, which is filled in again.
const keptKey = "orvane-kept-form";

function keepOnSubmit(form) {
  form.addEventListener("submit", () => {
    const fields = [...new FormData(form)].filter(([, v]) => typeof v === "string");
    sessionStorage.setItem(keptKey, JSON.stringify({ page: location.pathname + location.search, action: form.getAttribute("action"), fields }));
  });
}

function restoreKept() {
  const kept = JSON.parse(sessionStorage.getItem(keptKey) || "null");
  if (!kept) return;
  if (document.querySelector("[data-session-ended]")) {
    sessionStorage.setItem(keptKey, JSON.stringify({ ...kept, pending: true }));
    const note = document.createElement("p");
    note.className = "muted";
    note.textContent = t("keptAfterLogin");
    document.querySelector("[data-session-ended]").after(note);
    return;
  }
  if (document.body.classList.contains("login")) return;
  if (!kept.pending) return sessionStorage.removeItem(keptKey);  // the post went through
  const form = [...document.forms].find((f) => f.getAttribute("action") === kept.action);
  if (!form) return location.replace(kept.page);
  sessionStorage.removeItem(keptKey);
  for (const [name, value] of kept.fields) {
    const field = form.elements[name];
    if (field && !(field instanceof RadioNodeList)) field.value = value;
  }
  const note = document.createElement("p");
  note.className = "notice";
  note.setAttribute("role", "status");
  note.textContent = t("restored");
  form.prepend(note);
}

// ---- Add forms ------------------------------------------------------------------

// <form data-prefill>: fields named in the query string start with its values
// ("/activities/add?teacher_id=7" from a teacher's page).
function prefill(form) {
  for (const [name, value] of new URLSearchParams(location.search)) {
    const field = form.elements[name];
    if (field instanceof HTMLSelectElement && [...field.options].some((o) => o.value === value)) field.value = value;
  }
}

// <form data-add-another="/activities/add" data-landing="/activities"> with <button
// data-another>: once that button's post has landed on the landing page, the browser
// comes back to an empty form, its class and teacher kept.
const anotherKey = "orvane-add-another";
function offerAnother(form) {
  form.querySelector("[data-another]")?.addEventListener("click", () => {
    const keep = new URLSearchParams();
    for (const name of ["class_id", "teacher_id"]) if (form.elements[name]?.value) keep.set(name, form.elements[name].value);
    const target = `${form.dataset.addAnother}?${keep}`;
    sessionStorage.setItem(anotherKey, JSON.stringify({ target, landing: form.dataset.landing, time: Date.now() }));
  });
}
// True when the browser is on its way back to the form.
function comeBackForAnother() {
  const next = JSON.parse(sessionStorage.getItem(anotherKey) || "null");
  if (!next || document.body.classList.contains("login")) return false;
  sessionStorage.removeItem(anotherKey);
  // Only the page a successful post lands on, right after it, goes back.
  if (location.pathname !== next.landing || Date.now() - next.time > 60000) return false;
  // The form page shows what the post did in place of this page.
  const notice = document.querySelector("[data-notice]");
  if (notice) sessionStorage.setItem(carriedKey, notice.textContent);
  location.replace(next.target);
  return true;
}
const carriedKey = "orvane-carried-notice";
function showCarriedNotice() {
  const text = sessionStorage.getItem(carriedKey);
  if (!text) return;
  sessionStorage.removeItem(carriedKey);
  const notice = document.createElement("p");
  notice.className = "notice";
  notice.setAttribute("role", "status");
  notice.dataset.notice = "";
  notice.textContent = text;
  document.querySelector("main")?.prepend(notice);
}

// A logout ends what this tab kept for the next login: a form kept across an ended session
// would otherwise be filled in for whoever logs in next. The logout's reply marks itself
// with a short-lived cookie, so a logout by the menu's link or by a typed address alike
// lets go on the page it lands on.
function forgetAfterLogout() {
  if (!document.cookie.split("; ").includes("orvane-logged-out=1")) return;
  for (const key of [keptKey, anotherKey, carriedKey]) sessionStorage.removeItem(key);
  document.cookie = "orvane-logged-out=; Max-Age=0; Path=/; SameSite=Lax";
}

// Modules run after the document is parsed.
{
  forgetAfterLogout();
  document.querySelectorAll("form[data-prefill]").forEach(prefill);
  document.querySelectorAll("form[data-add-another]").forEach(offerAnother);
  if (!comeBackForAnother()) showCarriedNotice();
  document.querySelectorAll("form[method=post]:not([action='/login']):not([action='/language'])").forEach(keepOnSubmit);
  restoreKept();
  // A one-time message that is in the page from the start is set again once the page
  // has loaded, so that screen readers announce it.
  const notice = document.querySelector("[data-notice]");
  if (notice) {
    const text = notice.textContent;
    notice.textContent = "";
    setTimeout(() => (notice.textContent = text), 100);
  }
}
