// Synthetic schools made tight enough to be hard: a week of 5 days of 6 hours, every class
// with 28 hours (no gaps, starting at the first hour), teachers with 16 to 18 hours and 4
// unavailable periods each, the lessons of each subject at least a day apart, all as
// musts, and at most 3 gaps a week for each teacher. The same number of classes always gives
// the same file.
const days = ["Lunedi", "Martedi", "Mercoledi", "Giovedi", "Venerdi"];
const hours = ["08:00", "09:00", "10:00", "11:00", "12:00", "13:00"];
// Subject, weekly hours, lesson lengths.
const subjects = [
  ["Italiano", 5, [2, 1, 1, 1]], ["Matematica", 4, [2, 1, 1]], ["Inglese", 3, [1, 1, 1]],
  ["Storia", 2, [1, 1]], ["Scienze", 3, [1, 1, 1]], ["Fisica", 3, [2, 1]], ["Arte", 2, [2]],
  ["Ed.Fisica", 2, [2]], ["Religione", 1, [1]], ["Latino", 3, [1, 1, 1]],
];

const esc = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;");
const list = (tag, names) => names.map((n) => `<${tag}><Name>${esc(n)}</Name></${tag}>`).join("\n");

export function school(classes) {
  let seed = 12345 + classes;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const classNames = Array.from({ length: classes }, (_, i) => `${Math.floor(i / 6) + 1}${"ABCDEF"[i % 6]}`);
  const teachers = [];
  const activities = [];
  const minDays = [];
  let id = 1;
  for (const [subject, weekly, split] of subjects) {
    const perTeacher = Math.max(1, Math.floor(18 / weekly));
    for (let c = 0; c < classes; c++) {
      if (c % perTeacher === 0) teachers.push(`${subject} ${teachers.length + 1}`);
      const teacher = teachers.at(-1);
      const group = id;
      const ids = [];
      for (const duration of split) {
        activities.push(`<Activity><Teacher>${esc(teacher)}</Teacher><Subject>${esc(subject)}</Subject>` +
          `<Students>${classNames[c]}</Students><Duration>${duration}</Duration><Total_Duration>${weekly}</Total_Duration>` +
          `<Id>${id}</Id><Activity_Group_Id>${split.length > 1 ? group : 0}</Activity_Group_Id><Active>true</Active></Activity>`);
        ids.push(id++);
      }
      if (ids.length > 1) {
        minDays.push(`<ConstraintMinDaysBetweenActivities><Weight_Percentage>100</Weight_Percentage>` +
          `<Consecutive_If_Same_Day>true</Consecutive_If_Same_Day><Number_of_Activities>${ids.length}</Number_of_Activities>` +
          ids.map((i) => `<Activity_Id>${i}</Activity_Id>`).join("") + `<MinDays>1</MinDays><Active>true</Active>` +
          `</ConstraintMinDaysBetweenActivities>`);
      }
    }
  }
  const unavailable = teachers.map((t) => {
    const slots = new Set();
    while (slots.size < 4) slots.add(`${random(days.length)},${random(hours.length)}`);
    const times = [...slots].map((s) => s.split(",").map(Number)).map(([d, h]) =>
      `<Not_Available_Time><Day>${days[d]}</Day><Hour>${hours[h]}</Hour></Not_Available_Time>`);
    return `<ConstraintTeacherNotAvailableTimes><Weight_Percentage>100</Weight_Percentage><Teacher>${esc(t)}</Teacher>` +
      `<Number_of_Not_Available_Times>4</Number_of_Not_Available_Times>${times.join("")}<Active>true</Active>` +
      `</ConstraintTeacherNotAvailableTimes>`;
  });
  const must = (kind, body, weight = 100) =>
    `<Constraint${kind}><Weight_Percentage>${weight}</Weight_Percentage>${body}<Active>true</Active></Constraint${kind}>`;
  return `<?xml version="1.0" encoding="UTF-8"?>
<fet version="5.41.0">
<Institution_Name>Tight school of ${classes} classes</Institution_Name>
<Days_List><Number_of_Days>${days.length}</Number_of_Days>
${list("Day", days)}
</Days_List>
<Hours_List><Number_of_Hours>${hours.length}</Number_of_Hours>
${list("Hour", hours)}
</Hours_List>
<Subjects_List>
${list("Subject", subjects.map((s) => s[0]))}
</Subjects_List>
<Teachers_List>
${list("Teacher", teachers)}
</Teachers_List>
<Students_List>
${classNames.map((c) => `<Year><Name>${c}</Name><Number_of_Students>25</Number_of_Students></Year>`).join("\n")}
</Students_List>
<Activities_List>
${activities.join("\n")}
</Activities_List>
<Rooms_List></Rooms_List>
<Time_Constraints_List>
${must("BasicCompulsoryTime", "")}
${must("StudentsMaxGapsPerWeek", "<Max_Gaps>0</Max_Gaps>")}
${must("StudentsEarlyMaxBeginningsAtSecondHour", "<Max_Beginnings_At_Second_Hour>0</Max_Beginnings_At_Second_Hour>")}
${must("TeachersMaxHoursDaily", "<Maximum_Hours_Daily>5</Maximum_Hours_Daily>")}
${must("TeachersMaxGapsPerWeek", "<Max_Gaps>3</Max_Gaps>")}
${unavailable.join("\n")}
${minDays.join("\n")}
</Time_Constraints_List>
<Space_Constraints_List>
${must("BasicCompulsorySpace", "")}
</Space_Constraints_List>
</fet>
`;
}
