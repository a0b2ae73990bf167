// The page frame: on a narrow screen the menu folds behind its button, and table rows
// stack into cards whose cells carry their column's name; a printed page is headed by
// the school's name and the date.
//
// Without scripts the menu stays open and wide tables scroll inside themselves.

function setUpMenu(button) {
  const menu = document.getElementById(button.getAttribute("aria-controls"));
  if (!menu) return;
  const close = () => button.setAttribute("aria-expanded", "false");
  button.hidden = false;
  close();
  button.addEventListener("click", () => {
    button.setAttribute("aria-expanded", String(button.getAttribute("aria-expanded") !== "true"));
  });
  menu.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || button.getAttribute("aria-expanded") !== "true") return;
    close();
    button.focus();
  });
}

// Stacked rows lose the table layout, so the cells say which column they belong to, and
// the table keeps its roles explicitly for browsers that drop them with the layout.
function labelCells(table) {
  const names = [...(table.tHead?.rows[0]?.cells ?? [])].map((th) => th.textContent.trim());
  table.setAttribute("role", "table");
  for (const group of [table.tHead, ...table.tBodies]) group?.setAttribute("role", "rowgroup");
  for (const row of table.rows) {
    row.setAttribute("role", "row");
    for (const cell of row.cells) {
      const header = cell.tagName === "TH";
      const role = header ? (row.parentElement === table.tHead ? "columnheader" : "rowheader") : "cell";
      cell.setAttribute("role", role);
      const named = row.parentElement !== table.tHead && !cell.classList.contains("actions");
      if (named && names[cell.cellIndex]) cell.dataset.label = names[cell.cellIndex];
    }
  }
  table.classList.add("stacked");
}

// The school page shows the name ([data-school-name]); other pages read it from there
// once per browser session.
async function schoolName() {
  const key = "orvane-school-name";
  const shown = document.querySelector("[data-school-name]");
  if (shown) sessionStorage.setItem(key, shown.textContent.trim());
  if (sessionStorage.getItem(key) === null) {
    const reply = await fetch("/school/1", { credentials: "same-origin" });
    if (!reply.ok || reply.redirected) return null;
    const page = new DOMParser().parseFromString(await reply.text(), "text/html");
    sessionStorage.setItem(key, page.querySelector("[data-school-name]")?.textContent.trim() ?? "");
  }
  return sessionStorage.getItem(key);
}

async function stampSchoolName() {
  const name = await schoolName().catch(() => null);
  if (name) document.querySelectorAll("[data-print-school]").forEach((el) => (el.textContent = name));
}

function stampPrintDate() {
  const lang = document.documentElement.lang || "it";
  const text = new Intl.DateTimeFormat(lang, { dateStyle: "long" }).format(new Date());
  document.querySelectorAll("[data-print-date]").forEach((el) => (el.textContent = text));
}

// Modules run after the document is parsed.
document.querySelectorAll("[data-menu-button]").forEach(setUpMenu);
document.querySelectorAll("main table").forEach(labelCells);
stampPrintDate();
if (document.querySelector("[data-print-school]")) stampSchoolName();
window.addEventListener("beforeprint", stampPrintDate);
