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
// <form data-username-check>: says which user name the name and surname give, and
// whether another teacher already has it.

const reloadSoon = () => window.location.reload();

const collator = new Intl.Collator("it", { numeric: true, sensitivity: "base" });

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
    if (!reply.ok) throw new Error(`${reply.status} ${reply.statusText}`);
    const page = new DOMParser().parseFromString(await reply.text(), "text/html");
    const own = new RegExp(`^${form.dataset.choices}/(\\d+)$`);
    const choices = new Map();
    for (const link of page.querySelectorAll("tbody a[href]")) {
      const id = own.exec(link.getAttribute("href"))?.[1];
      if (id && !held.has(id) && !choices.has(id)) choices.set(id, link.textContent.trim());
    }
    const sorted = [...choices].sort(([, a], [, b]) => collator.compare(a, b));
    list.append(...sorted.map(([id, name]) => choiceBox(id, name)));
    fieldset.disabled = choices.size === 0;
    status.textContent = choices.size === 0 ? "Nothing left to give." : "";
  } catch (err) {
    status.textContent = "The list could not be loaded: " + err.message;
  }
}

async function assign(form) {
  const status = form.querySelector("[data-status]");
  const ids = [...form.querySelectorAll("[data-choice-list] input:checked")].map((box) => box.value);
  if (ids.length === 0) {
    status.textContent = "Choose at least one.";
    form.querySelector("[data-choice-list] input")?.focus();
    return;
  }
  form.querySelector("button[type=submit]").disabled = true;
  try {
    const reply = await fetch(form.dataset.assign, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json", Accept: "application/json" },
      body: JSON.stringify({ ids }),
    });
    if (!reply.ok) throw new Error(await reply.text());
    reloadSoon();
  } catch (err) {
    form.querySelector("button[type=submit]").disabled = false;
    status.textContent = "Not given: " + err.message.split("\n")[0];
  }
}

async function remove(button) {
  const question = button.dataset.confirm;
  if (question && !window.confirm(question)) return;
  button.disabled = true;
  try {
    const reply = await fetch(button.dataset.remove, { method: "DELETE", credentials: "same-origin" });
    if (!reply.ok) throw new Error(await reply.text());
    reloadSoon();
  } catch (err) {
    button.disabled = false;
    window.alert("It could not be taken away.\n\n" + err.message);
  }
}

// The rule the server derives user names by: apostrophes, hyphens and blanks dropped,
// lower case, name and surname joined by a dot.
const usernamePart = (text) => text.replace(/['\- ]/g, "").toLowerCase();

function watchUsername(form) {
  const status = form.querySelector("[data-username-status]");
  const name = form.elements.Name;
  const surname = form.elements.Surname;
  let asked = 0;
  const check = async () => {
    if (!name.value || !surname.value) return;
    const username = `${usernamePart(name.value)}.${usernamePart(surname.value)}`;
    const turn = ++asked;
    if (username === form.dataset.current) {
      status.textContent = `User name: ${username} (unchanged).`;
      return;
    }
    try {
      const reply = await fetch(`/teachers/check_username/${encodeURIComponent(username)}`, { credentials: "same-origin" });
      const { exists } = await reply.json();
      if (turn !== asked) return;
      status.textContent = exists
        ? `User name: ${username}. Another teacher already has it.`
        : `User name: ${username}.`;
      status.classList.toggle("error", exists);
    } catch {
      if (turn === asked) status.textContent = `User name: ${username}.`;
    }
  };
  name.addEventListener("change", check);
  surname.addEventListener("change", check);
}

document.addEventListener("DOMContentLoaded", () => {
  document.querySelectorAll("form[data-assign]").forEach((form) => {
    fillChoices(form);
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      assign(form);
    });
  });
  document.querySelectorAll("form[data-username-check]").forEach(watchUsername);
});

document.addEventListener("click", (event) => {
  const button = event.target.closest("[data-remove]");
  if (!button) return;
  event.preventDefault();
  remove(button);
});
