// A small school entered through the real forms, as an office would: subjects, classes,
// teachers with their weekly hours, and the activities that tie them together. Some
// teachers are over, under or exactly at their hours, one has hours and no activity, and
// two activities point to records deleted afterwards.
import assert from "node:assert/strict";
import { request, form, loggedIn } from "./server.js";
import { serverAndBrowser } from "./browser.js";

export const school = { Name: "Liceo Galileo Galilei", Address: "Via Roma 12, Torino", Domain: "liceogalilei.example.org" };

export const subjects = ["Italiano", "Matematica", "Storia", "Inglese", "Scienze", "Fisica", "Arte", "Musica", "Educazione fisica", "Religione"];
export const classes = ["1A", "1B", "2A", "2B", "3A", "3B", "4A", "5A", "5B"];

// [name, surname, weekly hours, [[subject, class, hours], ...]]
const teachers = [
  ["Nicolò", "Bianchi", 18, [["Matematica", "1A", 6], ["Matematica", "1B", 6], ["Fisica", "2A", 5], ["Fisica", "2B", 4]]],
  ["Lucia", "D'Amico", 18, [["Italiano", "1A", 6], ["Italiano", "1B", 6], ["Storia", "1A", 3], ["Storia", "1B", 3]]],
  ["Marco", "Esposito", 18, [["Inglese", "1A", 3], ["Inglese", "1B", 3], ["Inglese", "2A", 3], ["Inglese", "2B", 3]]],
  ["Anna", "Rossi", 18, []],
  ["Giulia", "de Santis", 18, [["Scienze", "1A", 2], ["Scienze", "1B", 2], ["Scienze", "2A", 3], ["Scienze", "2B", 3], ["Scienze", "3A", 4], ["Scienze", "3B", 4]]],
  ["Paolo", "Ferrari", 12, [["Arte", "1A", 2], ["Arte", "1B", 2], ["Arte", "2A", 2], ["Arte", "2B", 2], ["Arte", "3A", 2], ["Arte", "3B", 2]]],
  ["Francesca", "Ferrari", 6, [["Musica", "1A", 2], ["Musica", "1B", 2], ["Musica", "2A", 2]]],
  ["Roberto", "Conti", 0, [["Religione", "1A", 1], ["Religione", "1B", 1]]],
  ["Chiara", "Ricci", 18, ["1A", "1B", "2A", "2B", "3A", "3B", "4A", "5A"].map((c) => ["Educazione fisica", c, 2])],
  ["Stefano", "Gallo", 18, [["Matematica", "2A", 6], ["Matematica", "2B", 6], ["Matematica", "3A", 6]]],
  ["Elena", "Moretti", 18, [["Italiano", "2A", 6], ["Italiano", "2B", 6], ["Italiano", "3A", 6]]],
  ["Luca", "Marino", 18, [["Storia", "3A", 2]]],
];

// What the seeded school shows: the expected workload of a few teachers, and the
// records deleted after their activities were stored.
export const expected = {
  workload: {
    "Nicolò Bianchi": { en: "21 / 18 · 3 over", it: "21 / 18 · 3 in più" },
    "Lucia D'Amico": { en: "18 / 18 · exact", it: "18 / 18 · in pari" },
    "Marco Esposito": { en: "12 / 18 · 6 under", it: "12 / 18 · 6 in meno" },
    "Roberto Conti": { en: "2 / – · no weekly hours", it: "2 / – · nessun orario settimanale" },
    "Chiara Ricci": { en: "16 / 18 · 2 under", it: "16 / 18 · 2 in meno" },
  },
  deletedTeacher: "Luca Marino",
  deletedClass: "5B",
};

const idFrom = (reply) => Number(/\/(\d+)$/.exec(reply.headers.get("location"))[1]);

// Enters the school through the forms; returns the ids by name.
export async function seedSchool(server) {
  const cookie = loggedIn();
  const post = async (path, fields) => {
    const reply = await request(server, path, { method: "POST", cookie, ...form(fields) });
    assert.equal(reply.status, 303, `${path} ${JSON.stringify(fields)}`);
    return reply;
  };
  const ids = { subjects: {}, classes: {}, teachers: {} };
  await post("/school/1/update", school);
  for (const name of subjects) ids.subjects[name] = idFrom(await post("/subjects/add", { Name: name }));
  for (const name of classes) ids.classes[name] = idFrom(await post("/classes/add", { Name: name }));
  for (const [name, surname, hours] of teachers) {
    ids.teachers[`${name} ${surname}`] = idFrom(await post("/teachers/add", { Name: name, Surname: surname, Hours: String(hours) }));
  }
  for (const [name, surname, , activities] of teachers) {
    for (const [subject, cls, hours] of activities) {
      await post("/activities/add", {
        class_id: String(ids.classes[cls]), subject_id: String(ids.subjects[subject]),
        teacher_id: String(ids.teachers[`${name} ${surname}`]), Hours: String(hours),
      });
    }
  }
  await post("/activities/add", { class_id: String(ids.classes["5B"]), subject_id: String(ids.subjects.Storia), Hours: "2" });
  const gone = async (path) => assert.equal((await request(server, path, { method: "DELETE", cookie })).status, 200, path);
  await gone(`/teachers/${ids.teachers[expected.deletedTeacher]}/delete`);
  await gone(`/classes/${ids.classes[expected.deletedClass]}/delete`);
  // The class coordinators, for the class pages and their forms.
  await post(`/classes/${ids.classes["1A"]}/update`, { coordinator_id: String(ids.teachers["Lucia D'Amico"]), minuter_id: String(ids.teachers["Nicolò Bianchi"]) });
  return ids;
}

// Sets up a test file over the seeded school: `server`, `ids` (by name), a browser, and
// `open(path, { lang, screen })` (see serverAndBrowser).
export const schoolInBrowser = () => serverAndBrowser(seedSchool);
