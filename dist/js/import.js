// The CSV upload forms: <form data-import="teachers" action="/teachers/import">. Once a
// file is chosen it is read here (csv.js; a workbook's first sheet through workbook.js),
// mended where a spreadsheet saved it otherwise than the server reads, and shown as a
// preview; nothing is sent until the user confirms. Then the mended file goes to the
// form's own endpoint and field as CSV, with a progress bar, while the page stays usable.
// Without scripts the form posts the file as it is.
import { t } from "/js/orvane.js";
import { prepare, longestValue } from "/js/csv.js";
import { fileKind, firstSheet, spreadsheetLibrary } from "/js/workbook.js";

// What each form needs: the columns (accepted header names, the server's first; optional
// ones are mended but not asked for), the preview's columns, and what may be done with the
// rows already stored. Every file is checked by the server's preview, which marks each
// row as new, already present or conflicting.
const status = ["col.status", (r) => t(`import.status.${r.status}`)];
const line = ["col.line", (r) => r.line];
const kinds = {
  teachers: {
    columns: [["NOME", "NAME"], ["COGNOME", "SURNAME"]],
    optional: [["NOME_UTENTE", "USERNAME"], ["ORE_SETTIMANALI", "WEEKLY_HOURS"], ["TELEFONO", "TELEPHONE"]],
    preview: [line, ["col.name", (r) => r.values.name], ["col.surname", (r) => r.values.surname],
      ["col.username", (r) => r.username], ["col.weeklyHours", (r) => r.values.hours ?? ""], status],
    choices: ["skip", "update", "add"],
  },
  classes: { columns: [["NOME", "NAME"]], preview: [line, ["col.name", (r) => r.values.name], status], choices: ["skip", "add"] },
  subjects: { columns: [["NOME", "NAME"]], preview: [line, ["col.name", (r) => r.values.name], status], choices: ["skip", "add"] },
  activities: {
    columns: [["CLASSE", "CLASS"], ["DOCENTE", "TEACHER"], ["MATERIA", "SUBJECT"], ["ORE", "HOURS"]],
    allOrNothing: true,
    preview: [line, ["col.class", (r) => r.class], ["col.teacher", (r) => r.teacher],
      ["col.subject", (r) => r.subject], ["col.hours", (r) => r.hours], status],
    choices: ["skip", "update", "add"],
  },
};
const shown = 10;

const element = (tag, props = {}, ...children) => {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...children);
  return e;
};

// The notes and problems whose text needs nothing but their own values.
const plain = { bom: "import.note.bom", blankRows: "import.note.blankRows", empty: "import.problem.empty", twice: "import.problem.twice" };

function describe(item) {
  switch (item.kind) {
    case "encoding":
      return t("import.note.encoding", { encoding: item.encoding === "windows-1252" ? "Windows-1252 (ANSI)" : item.encoding.toUpperCase() });
    case "separator":
      return t("import.note.separator", { separator: t(item.separator === ";" ? "import.semicolons" : "import.tabs") });
    case "renamed":
      return t("import.note.renamed", { list: item.renamed.map(([from, to]) => `«${from}» → ${to}`).join(", ") });
    case "missing":
      return t("import.problem.missing", { missing: item.missing.join(", "), header: item.header.map((h) => `«${h}»`).join(", "), needed: item.needed.join(", ") });
    case "tooLong":
      return t("import.warning.tooLong", { ...item, longest: longestValue });
    case "fieldCount":
      return t("import.problem.fieldCount", { ...item, count: item.fields.length, fields: item.fields.map((f) => `«${f}»`).join(", ") });
    case "bareQuote":
    case "extraneousQuote":
      return t(`import.problem.${item.kind}`, { line: item.line, column: item.column + 1 });
    default:
      return t(plain[item.kind], item);
  }
}

// Nothing for no items: an empty list would still take up its margins.
function list(items, className) {
  if (items.length === 0) return document.createDocumentFragment();
  return element("ul", { className }, ...items.map((text) => element("li", {}, text)));
}

function table(rows, columns) {
  const head = element("tr", {}, ...columns.map(([key]) => element("th", { scope: "col", textContent: t(key) })));
  const body = rows.map((row) => element("tr", {}, ...columns.map(([, cell]) => element("td", { textContent: String(cell(row)) }))));
  // Focusable, so that a preview wider than a phone can be scrolled from the keyboard.
  return element("table", { tabIndex: 0 }, element("thead", {}, head), element("tbody", {}, ...body));
}

// The text a failed reply carries: a 500's failure without its stack, or a refusal's lines;
// in words of the page for the refusals of the file's size and of the server's disk.
function reasonOf(xhr) {
  if (xhr.status === 413) return t("import.tooLarge");
  if (xhr.status === 507) return t("import.noRoom");
  const body = xhr.responseText || `${xhr.status} ${xhr.statusText}`;
  return body.startsWith("PANIC: ") ? body.slice(7).split("\n\n== STACKTRACE ==")[0] : body.trim();
}

// The choice for the rows already stored: radio buttons, the first (leave them) checked.
function choiceOf(kind, counts) {
  const present = counts.present + counts.conflict;
  if (present === 0) return null;
  const name = `existing-${Math.random().toString(36).slice(2)}`;
  const options = kind.choices.map((choice, i) => {
    const input = element("input", { type: "radio", name, value: choice, checked: i === 0 });
    return element("label", { className: "choice" }, input, " ", t(`import.existing.${choice}`));
  });
  const fieldset = element("fieldset", { className: "existing" },
    element("legend", { textContent: t("import.existing", { count: present }) }), ...options);
  return { fieldset, value: () => fieldset.querySelector("input:checked").value };
}

function post(url, field, file, { onProgress, signal } = {}) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open("POST", url);
    xhr.upload.addEventListener("progress", (e) => e.lengthComputable && onProgress?.(e.loaded / e.total));
    xhr.upload.addEventListener("load", () => onProgress?.(1));
    xhr.addEventListener("load", () => resolve(xhr));
    xhr.addEventListener("error", () => reject(new Error(t("import.network"))));
    xhr.addEventListener("abort", () => reject(new Error(t("import.stopped"))));
    signal?.addEventListener("abort", () => xhr.abort());
    const body = new FormData();
    body.append(field, file);
    xhr.send(body);
  });
}

const endedSession = (xhr) => new URL(xhr.responseURL || location.href).pathname === "/login";

function setUp(form) {
  const kind = kinds[form.dataset.import];
  const input = form.querySelector("input[type=file]");
  const submit = form.querySelector("button[type=submit]");
  const panel = element("div", { className: "import-panel" });
  panel.setAttribute("aria-live", "polite");
  form.append(panel);
  let prepared = null;
  let sending = null;

  const show = (...children) => panel.replaceChildren(...children);
  const reset = () => {
    prepared = null;
    submit.hidden = false;
  };

  // The CSV bytes of the file and what reading them says, or null once a refusal is shown.
  async function csvOf(file) {
    const refuse = (key, values) => {
      show(element("p", { className: "error", role: "alert", textContent: t(key, values) }));
      return null;
    };
    const bytes = new Uint8Array(await file.arrayBuffer());
    switch (fileKind(bytes)) {
      case "other":
        return refuse("import.notSpreadsheet");
      case "xls":
        return refuse("import.oldExcel");
      case "workbook": {
        const XLSX = await spreadsheetLibrary().catch(() => null);
        if (!XLSX) return refuse("import.readerMissing");
        let sheet;
        try {
          sheet = firstSheet(XLSX, bytes);
        } catch {
          return refuse("import.notSpreadsheet");
        }
        const notes = [t("import.note.sheet", { sheet: sheet.name })];
        if (sheet.others) notes.push(t("import.note.otherSheets", { count: sheet.others }));
        return { bytes: new TextEncoder().encode(sheet.text), notes };
      }
      default:
        return { bytes, notes: [] };
    }
  }

  async function read() {
    reset();
    const file = input.files[0];
    if (!file) return show();
    let result;
    let csv;
    try {
      csv = await csvOf(file);
      if (!csv) return;
      result = prepare(csv.bytes, kind.columns, kind.optional);
    } catch (err) {
      return show(element("p", { className: "error", textContent: t("import.unreadable", { reason: err.message }) }));
    }
    const notes = [...csv.notes, ...result.notes.map(describe)];
    const warnings = result.warnings.map(describe);
    const problems = result.problems.map(describe);
    if (problems.length) {
      return show(list(notes, "notes"), element("div", { className: "problems", role: "alert" }, list(problems, "error"),
        element("p", { textContent: t("import.nothingSent") })));
    }
    const mended = new File([result.text], file.name, { type: "text/csv" });
    show(list(notes, "notes"), element("p", { textContent: t("import.checking") }));
    const started = performance.now();
    const xhr = await post(`${form.action}/preview`, input.name, mended).catch((err) => err);
    if (xhr instanceof Error || xhr.status !== 200 || endedSession(xhr)) {
      const reason = xhr instanceof Error ? xhr.message : endedSession(xhr) ? t("import.loggedOut") : t("import.failed", { reason: reasonOf(xhr) });
      return show(list(notes, "notes"), element("p", { className: "error", role: "alert", textContent: reason }));
    }
    const reply = JSON.parse(xhr.responseText);
    if (kind.allOrNothing && !reply.ok) {
      return show(list(notes, "notes"), element("div", { className: "problems", role: "alert" },
        element("p", { textContent: t("import.problem.server") }), list(reply.problems, "error")));
    }
    const rows = reply.rows;
    // Rows the server will refuse, each with its reasons (the file's line numbers).
    const refused = rows.filter((r) => r.problems.length).map((r) => t("import.refusedRow", { line: r.line, reasons: r.problems.join("; ") }));
    const choice = choiceOf(kind, reply.counts);
    prepared = { file: mended, count: rows.length, choice };
    form.dataset.previewMs = String(Math.round(performance.now() - started));
    submit.hidden = true;
    const confirm = element("button", { type: "button", textContent: t("import.confirm", { count: rows.length }) });
    const cancel = element("button", { type: "button", className: "secondary", textContent: t("import.cancel") });
    confirm.addEventListener("click", upload);
    cancel.addEventListener("click", () => {
      input.value = "";
      reset();
      show();
      input.focus();
    });
    show(list(notes, "notes"), list(warnings, "warnings"), list(refused, "warnings"),
      element("p", { className: "count", textContent: t("import.count", { count: rows.length }) }),
      element("p", { className: "presence", textContent: t("import.counts", reply.counts) }),
      ...(rows.length ? [element("p", { textContent: t("import.first", { shown: Math.min(shown, rows.length) }) }),
        table(rows.slice(0, shown), kind.preview)] : []),
      ...(choice ? [choice.fieldset] : []),
      element("div", { className: "buttons" }, confirm, cancel));
  }

  async function upload() {
    if (!prepared || sending) return;
    sending = new AbortController();
    const progress = element("progress", { max: 1, value: 0 });
    const label = element("span", { textContent: t("import.sending", { percent: 0 }) });
    const stop = element("button", { type: "button", className: "secondary", textContent: t("import.stop") });
    stop.addEventListener("click", () => sending?.abort());
    progress.setAttribute("aria-label", t("import.sending", { percent: "" }).replace(/[:\s%]+$/, ""));
    input.disabled = true;
    show(element("p", { className: "progress" }, progress, " ", label), stop);
    const onProgress = (share) => {
      progress.value = share;
      label.textContent = share < 1 ? t("import.sending", { percent: Math.floor(share * 100) }) : t("import.waiting");
    };
    try {
      const existing = prepared.choice?.value() ?? "skip";
      const xhr = await post(`${form.action}?existing=${existing}`, input.name, prepared.file, { onProgress, signal: sending.signal });
      if (endedSession(xhr)) throw new Error(t("import.loggedOut"));
      // The endpoint redirects to the list page, which the request has followed.
      if (xhr.status === 200) return location.assign(xhr.responseURL);
      throw new Error(t("import.failed", { reason: reasonOf(xhr) }));
    } catch (err) {
      show(element("p", { className: "error", role: "alert", textContent: err.message }));
      reset();
    } finally {
      sending = null;
      input.disabled = false;
    }
  }

  input.addEventListener("change", read);
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    if (prepared) upload();
    else read();
  });
}

document.querySelectorAll("form[data-import]").forEach(setUp);
