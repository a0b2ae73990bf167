// The hours bookkeeping as the database holds it, against what the live activities alone
// say it must be: every live teacher's current hours, and one teacher–class and one
// teacher–subject join row for each pair the teacher's activities use (in a school whose
// join rows all come from activities, with no class roles or hand-given assignments).
import assert from "node:assert/strict";

const pairs = (server, table, column) =>
  server.query(`SELECT teacher_id, ${column} FROM ${table} ORDER BY teacher_id, ${column}`).map((r) => r.map(Number));

export function assertBookkeeping(server, message) {
  const stored = Object.fromEntries(server.query("SELECT id, curr_hours FROM teachers WHERE deleted_at IS NULL").map(([id, h]) => [id, Number(h)]));
  const derived = Object.fromEntries(server.query(
    "SELECT t.id, COALESCE(SUM(a.hours), 0) FROM teachers t LEFT JOIN activities a ON a.teacher_id = t.id AND a.deleted_at IS NULL " +
    "WHERE t.deleted_at IS NULL GROUP BY t.id").map(([id, h]) => [id, Number(h)]));
  assert.deepEqual(stored, derived, `${message}: current hours`);
  for (const [table, column] of [["teacher_classes", "class_id"], ["teacher_subjects", "subject_id"]]) {
    const used = server.query(`SELECT DISTINCT teacher_id, ${column} FROM activities WHERE deleted_at IS NULL AND teacher_id <> 0 ` +
      `ORDER BY teacher_id, ${column}`).map((r) => r.map(Number));
    assert.deepEqual(pairs(server, table, column), used, `${message}: ${table}`);
  }
}
