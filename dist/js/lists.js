// Lists a person can search: instant search, sortable columns and a live count on the
// list pages, filters on the activity list, and every drop-down in Italian order.
//
// <div data-list-tools="teachers-table" hidden> holds the search box ([data-search]),
// the filters (<select data-filter="class">) and the count ([data-count="{shown} of 40
// teachers"], the page's own words with the total filled in); the script shows it and
// works on the table with that id. Header cells marked data-sort become sort buttons;
// a cell's data-sort-value, when every cell of the column has one, sorts as a number.
// Cells marked data-filter-class="3" say which choice of the class filter the row is.
// Search and filters are kept in the address (?q=nicolo&class=3).
//
// Without scripts the page is the plain list.
import { italianOrder } from "/js/orvane.js";

const number = new Intl.NumberFormat(document.documentElement.lang || "it");

// Letter case, accents and punctuation do not count: "damico" finds D'Amico and
// "nicolo" finds Nicolò.
const fold = (text) =>
  text.normalize("NFD").replace(/\p{M}/gu, "").replace(/[^\p{L}\p{N}\s]/gu, "").toLowerCase();

const terms = (query) => fold(query).split(/\s+/).filter(Boolean);

function setUpList(tools) {
  const table = document.getElementById(tools.dataset.listTools);
  const body = table?.tBodies[0];
  if (!body) return;
  const rows = [...body.rows].map((row, index) => ({
    row,
    index,
    text: fold([...row.cells].filter((c) => !c.classList.contains("actions")).map((c) => c.textContent).join(" ")),
  }));
  const search = tools.querySelector("[data-search]");
  const filters = [...tools.querySelectorAll("select[data-filter]")];
  const count = tools.querySelector("[data-count]");
  const params = new URLSearchParams(window.location.search);

  for (const select of filters) fillFilter(select, body, params.get(select.dataset.filter));
  if (search && params.has("q")) search.value = params.get("q");

  const update = () => {
    const wanted = terms(search?.value ?? "");
    const chosen = filters.filter((s) => s.value !== "").map((s) => [s.dataset.filter, s.value]);
    let shown = 0;
    for (const { row, text } of rows) {
      const visible = wanted.every((t) => text.includes(t)) &&
        chosen.every(([name, value]) => row.querySelector(`[data-filter-${name}]`)?.getAttribute(`data-filter-${name}`) === value);
      row.hidden = !visible;
      if (visible) shown++;
    }
    if (count) count.textContent = count.dataset.count.replace("{shown}", number.format(shown));
    const address = new URLSearchParams(window.location.search);
    if (search) search.value ? address.set("q", search.value) : address.delete("q");
    for (const s of filters) s.value ? address.set(s.dataset.filter, s.value) : address.delete(s.dataset.filter);
    const query = address.toString();
    window.history.replaceState(null, "", query ? `?${query}` : window.location.pathname);
  };

  search?.addEventListener("input", update);
  for (const select of filters) select.addEventListener("change", update);
  setUpSorting(table, rows);
  tools.hidden = false;
  update();
}

// The filter's choices are the distinct values its cells carry, by label.
function fillFilter(select, body, initial) {
  const name = select.dataset.filter;
  const choices = new Map();
  for (const cell of body.querySelectorAll(`[data-filter-${name}]`)) {
    const value = cell.getAttribute(`data-filter-${name}`);
    if (!choices.has(value)) choices.set(value, cell.textContent.trim());
  }
  const sorted = [...choices].sort(([, a], [, b]) => italianOrder.compare(a, b));
  for (const [value, label] of sorted) select.add(new Option(label, value));
  if (initial !== null && choices.has(initial)) select.value = initial;
}

function setUpSorting(table, rows) {
  const headers = [...table.tHead.rows[0].cells];
  for (const th of headers) {
    if (!th.hasAttribute("data-sort")) continue;
    const column = th.cellIndex;
    const button = document.createElement("button");
    button.type = "button";
    button.className = "sort";
    button.append(...th.childNodes);
    th.append(button);
    button.addEventListener("click", () => {
      const descending = th.getAttribute("aria-sort") === "ascending";
      for (const other of headers) other.removeAttribute("aria-sort");
      th.setAttribute("aria-sort", descending ? "descending" : "ascending");
      sortRows(table.tBodies[0], rows, column, descending);
    });
  }
}

function sortRows(body, rows, column, descending) {
  const cell = (r) => r.row.cells[column];
  const numeric = rows.every((r) => cell(r)?.dataset.sortValue !== undefined);
  const key = numeric ? (r) => Number(cell(r).dataset.sortValue) : (r) => cell(r)?.textContent.trim() ?? "";
  const order = descending ? -1 : 1;
  const sorted = [...rows].sort((a, b) => {
    const [x, y] = [key(a), key(b)];
    const by = numeric ? x - y : italianOrder.compare(x, y);
    return by * order || a.index - b.index;
  });
  body.append(...sorted.map((r) => r.row));
}

// Every drop-down lists its choices by label; options marked data-pinned (such as
// "No teacher") stay first, and the chosen one stays chosen.
function sortOptions(select) {
  const options = [...select.options].filter((o) => !o.hasAttribute("data-pinned"));
  options.sort((a, b) => italianOrder.compare(a.label, b.label));
  select.append(...options);
}

// Modules run after the document is parsed.
document.querySelectorAll("select").forEach(sortOptions);
document.querySelectorAll("[data-list-tools]").forEach(setUpList);
