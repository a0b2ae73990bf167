// The teacher pages' scripts.
//
// <form data-assign="/teachers/7/classes/add" data-choices="/classes">: fills its
// checkbox list ([data-choice-list]) with the records the list page /classes links to
// ("/classes/3") that the teacher does not hold yet (rows with data-record in the
// enclosing [data-held]), by name in Italian order, and gives the ticked ones to the
// teacher as {"ids": ["3", "5"]}.
//
// <button data-remove="/teachers/7/classes/3/delete">: takes one record away.
//
// <form data-username-check>: says which user name the name and surname give: the first
// of giuseppe.russo, giuseppe.russo2, ... that no other teacher has.
import { t, call, explain, dialog, italianOrder, SessionEnded } from "/js/orvane.js";
import { username as usernameOf } from "/js/csv.js";

const reloadSoon = () => window.location.reload();

function choiceBox(id, name) {
  const label = document.createElement("label");
  const box = document.createElement("input");
  box.type = "checkbox";
  box.value = id;
  label.append(box, " ", name);
  return label;
}

async function fillChoices(form) {
  const list = form.querySelector("[data-choice-list]");
  const fieldset = form.querySelector("fieldset");
  const status = form.querySelector("[data-status]");
  const section = form.closest("[data-held]");
  const held = new Set([...(section?.querySelectorAll("tr[data-record]") ?? [])].map((row) => row.dataset.record));
  try {
    const reply = await fetch(form.dataset.choices, { credentials: "same-origin" });
    if (reply.redirected && new URL(reply.url).pathname === "/login") throw new SessionEnded();
    if (!reply.ok) throw new Error(`${reply.status} ${reply.statusText}`);
    const page = new DOMParser().parseFromString(await reply.text(), "text/html");
    const own = new RegExp(`^${form.dataset.choices}/(\\d+)$`);
    const choices = new Map();
    for (const link of page.querySelectorAll("tbody a[href]")) {
      const id = own.exec(link.getAttribute("href"))?.[1];
      if (id && !held.has(id) && !choices.has(id)) choices.set(id, link.textContent.trim());
    }
    const sorted = [...choices].sort(([, a], [, b]) => italianOrder.compare(a, b));
    list.append(...sorted.map(([id, name]) => choiceBox(id, name)));
    fieldset.disabled = choices.size === 0;
    status.textContent = choices.size === 0 ? t("nothingLeft") : "";
  } catch (failure) {
    status.textContent = failure instanceof SessionEnded ? t("sessionEnded") : t("listFailed");
  }
}

async function assign(form) {
  const status = form.querySelector("[data-status]");
  const ids = [...form.querySelectorAll("[data-choice-list] input:checked")].map((box) => box.value);
  if (ids.length === 0) {
    status.textContent = t("chooseOne");
    form.querySelector("[data-choice-list] input")?.focus();
    return;
  }
  form.querySelector("button[type=submit]").disabled = true;
  try {
    await call(form.dataset.assign, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ ids }),
    });
    reloadSoon();
  } catch (failure) {
    form.querySelector("button[type=submit]").disabled = false;
    explain(failure, t("assignFailed"));
  }
}

async function remove(button) {
  const question = button.dataset.confirm;
  if (question && !(await dialog({ text: question, confirm: true }))) return;
  button.disabled = true;
  try {
    await call(button.dataset.remove, { method: "DELETE" });
    reloadSoon();
  } catch (failure) {
    button.disabled = false;
    explain(failure, t("removeFailed"));
  }
}

function watchUsername(form) {
  const status = form.querySelector("[data-username-status]");
  const name = form.elements.Name;
  const surname = form.elements.Surname;
  let asked = 0;
  const check = async () => {
    if (!name.value || !surname.value) return;
    const username = usernameOf(name.value, surname.value);
    const turn = ++asked;
    if (username === form.dataset.current) {
      status.textContent = t("usernameUnchanged", { username });
      return;
    }
    try {
      // A name another teacher has gives the next free one: giuseppe.russo2, 3, ...
      const taken = (name) => name !== form.dataset.current && call(`/teachers/check_username/${encodeURIComponent(name)}`).then((r) => r.exists);
      let given = username;
      for (let n = 2; await taken(given); ++n) given = `${username}${n}`;
      if (turn !== asked) return;
      status.textContent = given === username ? t("usernameFree", { username }) : t("usernameNext", { username: given, taken: username });
      status.classList.remove("error");
    } catch (failure) {
      if (turn !== asked) return;
      status.textContent = failure instanceof SessionEnded ? t("sessionEnded") : t("usernameUnknown", { username });
      status.classList.toggle("error", failure instanceof SessionEnded);
    }
  };
  name.addEventListener("change", check);
  surname.addEventListener("change", check);
}

// Modules run after the document is parsed.
{
  document.querySelectorAll("form[data-assign]").forEach((form) => {
    fillChoices(form);
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      assign(form);
    });
  });
  document.querySelectorAll("form[data-username-check]").forEach(watchUsername);
}

document.addEventListener("click", (event) => {
  const button = event.target.closest("[data-remove]");
  if (!button) return;
  event.preventDefault();
  remove(button);
});
