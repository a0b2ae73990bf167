// The cost of the record layer over the client library. Each case runs the same SQL
// statements twice in this process, on the same server: through orm::DB into the
// entities, and sent directly through MariaDB Connector/C into plain structs. It
// prints the ratio of the two (best of several rounds), and the heap allocations of a
// load and of the whole teacher list page (every operator new of this process counted).
//
//   ORVANE_BENCH_DSN=$(scripts/db dsn orvane_bench) build/bench/orm/bench_orm
#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/api/handlers.h"
#include "core/renderer/renderer.h"
#include "lib/db/detail/pool.h"
#include "lib/http/http.h"
#include "orm/orm.h"

namespace {

// Running totals since the process started, never reset, so a measurement takes the difference of
// two readings. They are atomic because operator new can run on more than one thread. Bytes are
// those requested; frees are not subtracted.
std::atomic<std::uint64_t> allocations{0}, allocatedBytes{0};

struct Allocated {
  std::uint64_t count = 0, bytes = 0;
};

// The allocations `f` makes (with those of any thread running meanwhile).
Allocated allocated(const std::function<void()>& f) {
  // `f` is already wrapped in its std::function when the totals are read, so building that wrapper
  // is not charged to it.
  const std::uint64_t count = allocations.load(), bytes = allocatedBytes.load();
  f();
  return {allocations.load() - count, allocatedBytes.load() - bytes};
}

}  // namespace

// Replaces the global operator new for the whole program, which is why it stands outside the
// unnamed namespace. The default array form forwards here, so arrays and containers count too,
// while direct malloc calls, such as those inside a C library, do not. A request for 0 bytes
// becomes 1, since malloc(0) may return null and would then look like exhausted memory.
void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  allocatedBytes.fetch_add(n, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both forms of delete must be replaced along with new: the memory comes from malloc, so it has to
// go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// 1000 activities in 5 store rounds make 200 per round on each side. The load is repeated more
// often, 20 times, because it changes nothing in the database.
constexpr int kTeachers = 1000, kClasses = 60, kSubjects = 25, kActivities = 1000;
constexpr int kRounds = 5, kLoadRounds = 20;

// Ends the process at once, so a failed run skips the final drop and leaves its database behind;
// the next run's DROP DATABASE IF EXISTS removes it.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_orm: %s\n", what.c_str());
  std::exit(1);
}

void check(const base::Error& err) {
  if (err) die(err.Message());
}

double seconds(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- The direct client: prepared statements, bound parameters, rows into structs. ----

struct Direct {
  MYSQL* mysql = nullptr;
  // Prepared statements by their exact SQL text. A statement is prepared on first use, inside
  // whatever is being timed then, and later rounds reuse it. An IN list of another length is
  // another text and so another entry.
  std::unordered_map<std::string, MYSQL_STMT*> stmts;

  MYSQL_STMT* stmt(const std::string& sql) {
    auto it = stmts.find(sql);
    if (it != stmts.end()) return it->second;
    MYSQL_STMT* s = mysql_stmt_init(mysql);
    if (mysql_stmt_prepare(s, sql.data(), sql.size())) die(mysql_stmt_error(s));
    stmts.emplace(sql, s);
    return s;
  }
  // Sends a statement as plain text and reads no result, so it suits only statements that return
  // no rows, such as the transaction commands.
  void text(const char* sql) {
    if (mysql_query(mysql, sql)) die(mysql_error(mysql));
  }
};

// Parameters of one statement.
struct Params {
  // Each bind points into `ints`, `times` or a caller's string. The pointers must stay valid until
  // the statement has been executed.
  std::vector<MYSQL_BIND> binds;
  std::vector<unsigned long long> ints;
  std::vector<MYSQL_TIME> times;
  // `n` is an upper bound on the values added, not a hint: growing past it could reallocate `ints`
  // or `times` and leave earlier binds pointing at freed memory. The insertion in storeDirect
  // reserves 12 and adds 8.
  Params(std::size_t n) { binds.reserve(n), ints.reserve(n), times.reserve(n); }
  void u(unsigned long long v) {
    ints.push_back(v);
    MYSQL_BIND b{};
    b.buffer_type = MYSQL_TYPE_LONGLONG;
    b.buffer = &ints.back();
    b.is_unsigned = 1;
    binds.push_back(b);
  }
  // Stores the same 64 bits through u() and then marks them signed, so -1 travels as all ones and
  // is read back as -1.
  void i(long long v) {
    u(static_cast<unsigned long long>(v));
    binds.back().is_unsigned = 0;
  }
  // Binds the caller's characters without copying them, so the string must outlive the execution
  // and stay unchanged. The const_cast only satisfies the C interface, which reads parameter
  // buffers.
  void s(const std::string& v) {
    MYSQL_BIND b{};
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = const_cast<char*>(v.data());
    b.buffer_length = v.size();
    binds.push_back(b);
  }
  // Sends local time in whole seconds. std::tm counts years from 1900 and months from 0, so March
  // 2024, held as 124 and 2, becomes 2024 and 3.
  void t(const base::Time& v) {
    std::tm tm = v.Local();
    MYSQL_TIME m{};
    m.year = tm.tm_year + 1900, m.month = tm.tm_mon + 1, m.day = tm.tm_mday;
    m.hour = tm.tm_hour, m.minute = tm.tm_min, m.second = tm.tm_sec;
    m.time_type = MYSQL_TIMESTAMP_DATETIME;
    times.push_back(m);
    MYSQL_BIND b{};
    b.buffer_type = MYSQL_TYPE_DATETIME;
    b.buffer = &times.back();
    binds.push_back(b);
  }
  void null() {
    MYSQL_BIND b{};
    b.buffer_type = MYSQL_TYPE_NULL;
    binds.push_back(b);
  }
};

// Output columns of a known layout.
struct Out {
  // Each bind points to its own length and null flag, and for text to a buffer in `texts`. Columns
  // are matched by position, so they must be added in the order in which the SELECT returns them.
  std::vector<MYSQL_BIND> binds;
  std::vector<std::pair<std::string*, std::vector<char>>> texts;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  // Room for 32 columns keeps those addresses stable while columns are added. The widest layout
  // here, a teacher row, has 13; a layout beyond 32 needs a larger reserve.
  Out() { binds.reserve(32), texts.reserve(32), lengths.reserve(32), nulls.reserve(32); }
  MYSQL_BIND& add() {
    lengths.push_back(0);
    nulls.push_back(0);
    MYSQL_BIND& b = binds.emplace_back();
    b = MYSQL_BIND{};
    b.length = &lengths.back();
    b.is_null = &nulls.back();
    return b;
  }
  void u(unsigned long long& v) {
    MYSQL_BIND& b = add();
    b.buffer_type = MYSQL_TYPE_LONGLONG, b.buffer = &v, b.is_unsigned = 1;
  }
  void i(long long& v) {
    MYSQL_BIND& b = add();
    b.buffer_type = MYSQL_TYPE_LONGLONG, b.buffer = &v;
  }
  void t(MYSQL_TIME& v) {
    MYSQL_BIND& b = add();
    b.buffer_type = MYSQL_TYPE_DATETIME, b.buffer = &v;
  }
  // The client library cannot write into a std::string, so the text lands in a 1024-byte buffer
  // and query() copies it to `v` after each fetch. The pair keeps the target beside its buffer for
  // that copy.
  void s(std::string& v) {
    auto& [target, buf] = texts.emplace_back(&v, std::vector<char>(1024));
    MYSQL_BIND& b = add();
    b.buffer_type = MYSQL_TYPE_STRING, b.buffer = buf.data(), b.buffer_length = buf.size();
  }
};

// Executes and calls `row` after each fetched row has been copied into the bound fields.
void query(Direct& d, const std::string& sql, Params& p, Out& out,
           const std::function<void()>& row) {
  // Rows are not stored on the client first but read from the connection as they are fetched, so
  // `row` must not send another statement on it. Each fetch overwrites the same bound fields, so
  // `row` must copy what it wants to keep.
  MYSQL_STMT* s = d.stmt(sql);
  // A statement without placeholders has no binds, and the call is skipped.
  if (!p.binds.empty() && mysql_stmt_bind_param(s, p.binds.data())) die(mysql_stmt_error(s));
  if (mysql_stmt_execute(s)) die(mysql_stmt_error(s));
  if (mysql_stmt_bind_result(s, out.binds.data())) die(mysql_stmt_error(s));
  while (mysql_stmt_fetch(s) == 0) {
    // `i` walks all columns and `t` only the text ones. In a teacher row columns 4 to 9 are texts
    // 0 to 5, so column 5, the surname, takes texts[1] with lengths[5].
    for (std::size_t i = 0, t = 0; i < out.binds.size(); ++i)
      if (out.binds[i].buffer_type == MYSQL_TYPE_STRING) {
        auto& [target, buf] = out.texts[t++];
        target->assign(buf.data(), out.lengths[i]);
      }
    row();
  }
  // The cached statement will be executed again, so its result is released here.
  mysql_stmt_free_result(s);
}

unsigned long long exec(Direct& d, const std::string& sql, Params& p) {
  MYSQL_STMT* s = d.stmt(sql);
  if (!p.binds.empty() && mysql_stmt_bind_param(s, p.binds.data())) die(mysql_stmt_error(s));
  if (mysql_stmt_execute(s)) die(mysql_stmt_error(s));
  return mysql_stmt_insert_id(s);
}

// The four columns that begin every table row read here; header() binds them in this order.
struct PlainHeader {
  unsigned long long id = 0;
  MYSQL_TIME created{}, updated{}, deleted{};
};
struct PlainClass : PlainHeader {
  std::string name;
  unsigned long long coordinator = 0, minuter = 0;
};
struct PlainSubject : PlainHeader {
  std::string name;
  unsigned long long department = 0, teacher = 0;
};
// The two vectors are not columns: loadDirect fills them from its second and third statements.
struct PlainTeacher : PlainHeader {
  std::string name, surname, username, password, email, phone;
  long long hours = 0, currHours = 0;
  unsigned long long boss = 0;
  std::vector<PlainClass> classes;
  std::vector<PlainSubject> subjects;
};

// Binds the addresses of the fields, so the struct must stay in place as long as the Out is used.
// The comma operator runs left to right, which fixes the column order.
void header(Out& o, PlainHeader& h) { o.u(h.id), o.t(h.created), o.t(h.updated), o.t(h.deleted); }
// The SELECTs ask for `teachers`.*, so this order must follow the table's own column order; a
// column added to the table has to be added here at the same position.
void teacherColumns(Out& o, PlainTeacher& t) {
  header(o, t);
  o.s(t.name), o.s(t.surname), o.s(t.username), o.s(t.password), o.s(t.email), o.s(t.phone);
  o.i(t.hours), o.i(t.currHours), o.u(t.boss);
}
void classColumns(Out& o, PlainClass& c) {
  header(o, c);
  o.s(c.name), o.u(c.coordinator), o.u(c.minuter);
}
void subjectColumns(Out& o, PlainSubject& s) {
  header(o, s);
  o.s(s.name), o.u(s.department), o.u(s.teacher);
}

// Builds the placeholder list: in(3) gives "(?,?,?)".
std::string in(std::size_t n) {
  std::string s = "(";
  for (std::size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s + ")";
}

// The three statements of loading teachers with Classes and Subjects preloaded.
std::vector<PlainTeacher> loadDirect(Direct& d) {
  std::vector<PlainTeacher> teachers;
  {
    // One row serves as the landing place for every fetch, and push_back copies it out.
    PlainTeacher row;
    Out o;
    teacherColumns(o, row);
    Params p(0);
    query(d, "SELECT `teachers`.* FROM `teachers` WHERE `teachers`.`deleted_at` IS NULL", p, o,
          [&] { teachers.push_back(row); });
  }
  // The pointers lead into `teachers`, so the map is built only once that vector is complete; a
  // later push_back could move the elements.
  std::unordered_map<unsigned long long, PlainTeacher*> byID;
  // The same parameters serve both statements below, one id per teacher.
  Params ids(teachers.size());
  for (auto& t : teachers) byID[t.id] = &t, ids.u(t.id);
  {
    // The teacher's id comes first in each row and says whose list the class joins. A class shared
    // by several teachers arrives once for each of them. The lookup finds an existing entry, as
    // the IN list holds only ids from the map.
    unsigned long long owner;
    PlainClass row;
    Out o;
    o.u(owner);
    classColumns(o, row);
    query(d,
          "SELECT `teacher_classes`.`teacher_id`, `classes`.* FROM `classes` INNER JOIN "
          "`teacher_classes` ON `teacher_classes`.`class_id` = `classes`.`id` WHERE "
          "`classes`.`deleted_at` IS NULL AND `teacher_classes`.`teacher_id` IN " +
              in(teachers.size()),
          ids, o, [&] { byID[owner]->classes.push_back(row); });
  }
  {
    unsigned long long owner;
    PlainSubject row;
    Out o;
    o.u(owner);
    subjectColumns(o, row);
    query(d,
          "SELECT `teacher_subjects`.`teacher_id`, `subjects`.* FROM `subjects` INNER JOIN "
          "`teacher_subjects` ON `teacher_subjects`.`subject_id` = `subjects`.`id` WHERE "
          "`subjects`.`deleted_at` IS NULL AND `teacher_subjects`.`teacher_id` IN " +
              in(teachers.size()),
          ids, o, [&] { byID[owner]->subjects.push_back(row); });
  }
  return teachers;
}

// One activity stored with its bookkeeping, statement for statement as the hooks send
// them: the insertion, then twice (AfterCreate, AfterSave) the teacher, its hours, the
// class and subject and their join rows.
void storeDirect(Direct& d, unsigned long long teacherID, unsigned long long classID,
                 unsigned long long subjectID, long long hours) {
  d.text("START TRANSACTION");
  // One reading of the clock gives created_at and updated_at the same value.
  base::Time now = base::Now();
  Params ins(12);
  // A named string, because the bind keeps a pointer to its characters until exec() has run.
  std::string name = "activity";
  // The values follow the column list of the statement. The null is deleted_at, which the reads
  // below require to be NULL for a live row.
  ins.t(now), ins.t(now), ins.null(), ins.s(name), ins.u(classID), ins.u(teacherID),
      ins.u(subjectID), ins.i(hours);
  exec(d,
       "INSERT INTO `activities` (`created_at`,`updated_at`,`deleted_at`,`name`,`class_id`,"
       "`teacher_id`,`subject_id`,`hours`) VALUES (?,?,?,?,?,?,?,?)",
       ins);
  for (int pass = 0; pass < 2; ++pass) {
    // Read only for the cost of reading it; nothing below uses the fields.
    PlainTeacher t;
    {
      Out o;
      teacherColumns(o, t);
      Params p(1);
      p.u(teacherID);
      query(d,
            "SELECT `teachers`.* FROM `teachers` WHERE `teachers`.`deleted_at` IS NULL AND "
            "(`teachers`.`id` = ?) ORDER BY `teachers`.`id` LIMIT 1",
            p, o, [] {});
    }
    // The hours are added up again from all live activities, including the one just inserted,
    // which its own transaction can see. A first activity of 2 hours therefore gives 2 in both
    // passes, not 4.
    long long sum = 0;
    {
      struct {
        PlainHeader h;
        std::string name;
        unsigned long long cls, teacher, subject;
        long long hours;
      } a;
      Out o;
      header(o, a.h);
      o.s(a.name), o.u(a.cls), o.u(a.teacher), o.u(a.subject), o.i(a.hours);
      Params p(1);
      p.u(teacherID);
      query(d,
            "SELECT `activities`.* FROM `activities` WHERE `activities`.`deleted_at` IS NULL AND "
            "(`activities`.`teacher_id` = ?)",
            p, o, [&] { sum += a.hours; });
    }
    {
      Params p(3);
      p.i(sum);
      p.t(base::Now());
      p.u(teacherID);
      exec(d,
           "UPDATE `teachers` SET `curr_hours` = ?, `updated_at` = ? WHERE `teachers`.`id` = ? "
           "AND `teachers`.`deleted_at` IS NULL",
           p);
    }
    // Runs the same two statements first for the class, then for the subject; only the names and
    // the id differ.
    for (auto [table, join, column, id] :
         {std::tuple{"classes", "teacher_classes", "class_id", classID},
          std::tuple{"subjects", "teacher_subjects", "subject_id", subjectID}}) {
      PlainClass row;  // both tables have seven columns of these types
      Out o;
      classColumns(o, row);
      Params p(1);
      p.u(id);
      query(d,
            fmt::format("SELECT `{0}`.* FROM `{0}` WHERE `{0}`.`deleted_at` IS NULL AND "
                        "(`{0}`.`id` = ?) ORDER BY `{0}`.`id` LIMIT 1",
                        table),
            p, o, [] {});
      // The pair is bound twice, once as the values to insert and once for the NOT EXISTS test. An
      // existing join row makes the statement insert nothing, so the second pass adds no
      // duplicate.
      Params j(4);
      j.u(teacherID), j.u(id), j.u(teacherID), j.u(id);
      exec(d,
           fmt::format("INSERT INTO `{0}` (`teacher_id`,`{1}`) SELECT ?,? FROM DUAL WHERE NOT "
                       "EXISTS (SELECT 1 FROM `{0}` WHERE `teacher_id` = ? AND `{1}` = ?)",
                       join, column),
           j);
    }
  }
  d.text("COMMIT");
}

void seed(std::vector<orm::Teacher>& teachers, std::vector<orm::Class>& classes,
          std::vector<orm::Subject>& subjects) {
  for (int i = 0; i < kClasses; ++i) {
    orm::Class c;
    // Five classes share a letter: i = 7 gives 7 % 5 + 1 = 3 and 'A' + 1, hence "3B", and the
    // last, i = 59, is "5L". The cast to char makes fmt print a letter and not its number.
    c.Name = fmt::format("{}{}", i % 5 + 1, char('A' + i / 5));
    check(orm::currDB.Create(c));
    classes.push_back(c);
  }
  for (int i = 0; i < kSubjects; ++i) {
    orm::Subject s;
    s.Name = fmt::format("Subject {}", i);
    check(orm::currDB.Create(s));
    subjects.push_back(s);
  }
  // All teachers and their links go into one transaction, which spares a commit for each
  // statement.
  check(orm::currDB.Transaction([&](orm::DB& tx) -> base::Error {
    for (int i = 0; i < kTeachers; ++i) {
      orm::Teacher t;
      t.Name = fmt::format("Name{}", i);
      t.Surname = fmt::format("Surname{}", i);
      t.Hours = 18;
      if (base::Error err = tx.OmitAssociations().Create(t)) return err;
      // The offsets 0, 7 and 14 stay below 60, so the three classes always differ: teacher 59 gets
      // 59, 6 and 13. The check in main counts on exactly three per teacher.
      for (int k = 0; k < 3; ++k)
        if (base::Error err =
                tx.Model(t).Association("Classes").Append(classes[(i + 7 * k) % kClasses]))
          return err;
      // The offsets 0 and 3 likewise give two different subjects: teacher 24 gets 24 and 2.
      for (int k = 0; k < 2; ++k)
        if (base::Error err =
                tx.Model(t).Association("Subjects").Append(subjects[(i + 3 * k) % kSubjects]))
          return err;
      teachers.push_back(t);
    }
    return {};
  }));
}

}  // namespace

int main() {
  const char* dsn = std::getenv("ORVANE_BENCH_DSN");
  if (!dsn) die("ORVANE_BENCH_DSN is not set (e.g. $(scripts/db dsn orvane_bench))");
  std::string base = dsn;
  // Cuts off the DSN's own options; without a '?' the whole string stays. The database name is
  // what follows the last '/', since a socket path can contain slashes too:
  // "u@unix(/run/db.sock)/bench?x=1" gives "bench".
  base = base.substr(0, base.find('?'));
  const std::string name = base.substr(base.rfind('/') + 1);
  // Replaces whatever options the DSN carried. loc=Local agrees with Params::t, which sends local
  // time.
  const std::string options = "?charset=utf8mb4&parseTime=True&loc=Local";
  {
    // Connects without naming a database, because the one to be measured may not exist yet.
    auto admin = orm::New(base.substr(0, base.rfind('/') + 1) + options);
    if (!admin) die(admin.error().Message());
    // Everything in the named database is lost here, so the DSN must point to one that can be
    // thrown away.
    check(admin->Exec("DROP DATABASE IF EXISTS `" + name + "`"));
    check(admin->Exec("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4"));
  }
  auto db = orm::New(base + options);
  if (!db) die(db.error().Message());
  // seed() and the measurements work through this global handle, so it is set before any of them.
  orm::currDB = *db;
  check(orm::AutoMigrate());

  std::vector<orm::Teacher> teachers;
  std::vector<orm::Class> classes;
  std::vector<orm::Subject> subjects;
  seed(teachers, classes, subjects);

  // Takes the direct connection's settings from the same DSN, so both sides talk to the same
  // server and database.
  auto opts = db::detail::ParseDSN(base + options);
  if (!opts) die(opts.error().Message());
  Direct direct;
  direct.mysql = mysql_init(nullptr);
  // The transport is set explicitly because the client library otherwise takes the host name
  // "localhost" to mean the socket, even when the DSN asks for TCP.
  unsigned protocol = opts->unixSocket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_optionsv(direct.mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(direct.mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(
          direct.mysql, opts->unixSocket ? "localhost" : opts->host.c_str(), opts->user.c_str(),
          opts->password.empty() ? nullptr : opts->password.c_str(), opts->database.c_str(),
          opts->port, opts->unixSocket ? opts->address.c_str() : nullptr, 0))
    die(mysql_error(direct.mysql));

  // (a) Loading every teacher with its classes and subjects.
  double ormLoad = 1e9, directLoad = 1e9;
  std::size_t ormClasses = 0, directClasses = 0;
  // The two sides alternate so that both meet similar machine load, and each keeps its fastest
  // round. That also drops the first direct round, which includes preparing the statements.
  for (int round = 0; round < kLoadRounds; ++round) {
    directLoad = std::min(directLoad, seconds([&] {
                            auto plain = loadDirect(direct);
                            directClasses = 0;
                            for (auto& t : plain) directClasses += t.classes.size();
                          }));
    ormLoad = std::min(ormLoad, seconds([&] {
                         std::vector<orm::Teacher> loaded;
                         check(orm::currDB.Preload("Classes").Preload("Subjects").Find(loaded));
                         ormClasses = 0;
                         for (auto& t : loaded) ormClasses += t.Classes ? t.Classes->size() : 0;
                       }));
  }
  // Times are comparable only if both sides loaded the same data: 3 classes for each of 1000
  // teachers, 3000 in all.
  if (ormClasses != directClasses || ormClasses != 3u * kTeachers)
    die(fmt::format("loads differ: {} and {} classes", ormClasses, directClasses));

  // (b) Storing activities with their bookkeeping, one transaction each. Both sides
  // store the same number per round, spread over the same teachers.
  double ormStore = 0, directStore = 0;
  const int perRound = kActivities / kRounds;
  for (int round = 0; round < kRounds; ++round) {
    // Store times are summed and not reduced to the best round, since every round adds rows and so
    // no two do the same work.
    directStore += seconds([&] {
      for (int i = 0; i < perRound; ++i) {
        const auto& t = teachers[(round * perRound + i) % kTeachers];
        storeDirect(direct, t.ID, classes[i % kClasses].ID, subjects[i % kSubjects].ID, 2);
      }
    });
    ormStore += seconds([&] {
      for (int i = 0; i < perRound; ++i) {
        orm::Activity a;
        a.Name = "activity";
        // Half the teachers away from the direct side, so the two never store for the same teacher
        // in one round. Over the five rounds each side visits every teacher once, 500 of them
        // before the other side has and 500 after, so both sum equally many earlier activities.
        a.TeacherID = teachers[(round * perRound + i + kTeachers / 2) % kTeachers].ID;
        a.ClassID = classes[i % kClasses].ID;
        a.SubjectID = subjects[i % kSubjects].ID;
        a.Hours = 2;
        check(orm::currDB.Create(a));
      }
    });
  }

  // (c) Allocations: the load of (a), then the whole GET /teachers (the same load, sorting,
  // rendering the page into memory).
  const Allocated directAllocs = allocated([&] { loadDirect(direct); });
  const Allocated ormAllocs = allocated([&] {
    std::vector<orm::Teacher> loaded;
    check(orm::currDB.Preload("Classes").Preload("Subjects").Find(loaded));
  });
  // A relative path: the program has to be started from the directory that holds templates/.
  auto renderer = renderer::NewHTMLRenderer("templates/");
  if (!renderer) die(renderer.error().Message());
  renderer::Use(*renderer);
  // The page goes where the server sends it, in chunks: nothing of it is kept.
  struct Discard : http::ResponseWriter {
    http::HeaderMap header;
    int status = 0;
    std::size_t bytes = 0;
    http::HeaderMap& Header() override { return header; }
    void WriteHeader(int s) override { status = s; }
    void Write(std::string_view chunk) override {
      // A body written without a status means 200, as in HTTP servers generally. A handler that
      // sends nothing leaves 0, which the check in `page` rejects.
      if (status == 0) status = 200;
      bytes += chunk.size();
    }
  };
  std::size_t pageBytes = 0;
  auto page = [&] {
    Discard w;
    auto r = http::Request::Make("GET", "/teachers");
    if (!r) die(r.error().Message());
    api::teachersHandler(w, *r);
    if (w.status != 200) die(fmt::format("GET /teachers: {}", w.status));
    pageBytes = w.bytes;
  };
  page();  // the templates' first run settles their escaping
  const Allocated pageAllocs = allocated(page);

  // A ratio above 1 means the record layer took longer than the direct client.
  std::printf(
      "orm load 1000 teachers + Classes + Subjects: orm %.2f ms, direct %.2f ms, ratio %.2f\n",
      ormLoad * 1e3, directLoad * 1e3, ormLoad / directLoad);
  std::printf("orm store %d activities with bookkeeping: orm %.2f ms, direct %.2f ms, ratio %.2f\n",
              perRound * kRounds, ormStore * 1e3, directStore * 1e3, ormStore / directStore);
  std::printf(
      "allocations, load of (a): orm %llu (%.1f MB), direct %llu (%.1f MB), ratio %.2f\n",
      static_cast<unsigned long long>(ormAllocs.count), ormAllocs.bytes / 1e6,
      static_cast<unsigned long long>(directAllocs.count), directAllocs.bytes / 1e6,
      static_cast<double>(ormAllocs.count) / static_cast<double>(directAllocs.count));
  std::printf("allocations, GET /teachers of 1000 teachers (%zu bytes): %llu (%.1f MB), %.1f and "
              "%.0f bytes per teacher\n",
              pageBytes, static_cast<unsigned long long>(pageAllocs.count), pageAllocs.bytes / 1e6,
              static_cast<double>(pageAllocs.count) / kTeachers,
              static_cast<double>(pageAllocs.bytes) / kTeachers);
  check(orm::currDB.Exec("DROP DATABASE `" + name + "`"));
  return 0;
}
