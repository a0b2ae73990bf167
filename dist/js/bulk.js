// Bulk changes on the list pages. <form id="bulk" data-bulk> is the change; the rows'
// boxes (<input name="ids" form="bulk">) choose what it is made to, and the head's box
// ([data-choose-all]) chooses every row the search and filters show. On sending, the
// script asks the server what the change would do (the same post, answered in JSON),
// shows that question, and sends the post confirmed once the user agrees; the list then
// says what was done.
//
// Without scripts the form posts as it is and the server asks on a page of its own.
import { t, dialog, call, explain } from "/js/orvane.js";

function setUp(form) {
  const boxes = [...document.querySelectorAll(`input[name=ids][form="${form.id}"]`)];
  if (boxes.length === 0) return;
  const all = document.querySelector("[data-choose-all]");
  const said = form.querySelector("[data-chosen]");
  const shown = (box) => !box.closest("tr")?.hidden;
  const chosen = () => boxes.filter((b) => b.checked && shown(b));

  const update = () => {
    const visible = boxes.filter(shown);
    const n = chosen().length;
    if (said) said.textContent = t("bulk.chosen", { count: n, shown: visible.length });
    if (all) {
      all.checked = n > 0 && n === visible.length;
      all.indeterminate = n > 0 && n < visible.length;
    }
  };
  if (all) {
    all.hidden = false;
    all.addEventListener("change", () => {
      for (const b of boxes) if (shown(b)) b.checked = all.checked;
      update();
    });
  }
  for (const b of boxes) b.addEventListener("change", update);
  // The search and the filters hide rows: the count follows.
  const body = boxes[0].closest("tbody");
  if (body) new MutationObserver(update).observe(body, { attributes: true, subtree: true, attributeFilter: ["hidden"] });

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    // Only the rows the user sees are changed.
    for (const b of boxes) if (!shown(b)) b.checked = false;
    update();
    if (chosen().length === 0) return dialog({ text: t("chooseOne") });
    form.elements.back.value = location.pathname + location.search;
    const button = form.querySelector("button[type=submit]");
    button.disabled = true;
    try {
      // getAttribute: the field named "action" hides the form's own property.
      const { ok, text } = await call(form.getAttribute("action"), { method: "POST", body: new URLSearchParams(new FormData(form)) });
      if (!ok) return dialog({ text });
      if (!(await dialog({ text, confirm: true }))) return;
      const confirmed = Object.assign(document.createElement("input"), { type: "hidden", name: "confirmed", value: "1" });
      form.append(confirmed);
      form.submit();
    } catch (failure) {
      explain(failure, t("bulk.failed"));
    } finally {
      button.disabled = false;
    }
  });
  update();
}

document.querySelectorAll("form[data-bulk]").forEach(setUp);
