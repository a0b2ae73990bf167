// The baseline of the page and import benchmarks: the SQL statements one request sends,
// replayed directly through the client library (MariaDB Connector/C), each result read
// whole into plain rows. Prints "units <n> seconds <s> mean_ms <m> idle_rss_kib <i>
// peak_rss_kib <p>" for the caller: the process's resident size before it connects, and
// its peak.
//
//   sql_replay --socket var/mariadb.sock --user root --db orvane_bench
//                --statements one-request.sql --threads 64 --seconds 10
//   sql_replay ... --threads 1 --units 10000        (a fixed number of units)
//
// The statements file holds one statement per line; one pass over it is one unit. With
// `--prepared 1` each statement is prepared once per connection and executed with the
// binary protocol, as the program sends its statements; otherwise it is sent as text.
#include <mysql.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
  std::string socket, user, db, statements;
  int threads = 1;
  double seconds = 0;
  long units = 0;
  bool prepared = false;
};

Options parse(int argc, char** argv) {
  Options o;
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  o.socket = args["--socket"];
  o.user = args["--user"];
  o.db = args["--db"];
  o.statements = args["--statements"];
  if (args.count("--threads")) o.threads = std::atoi(args["--threads"].c_str());
  if (args.count("--seconds")) o.seconds = std::atof(args["--seconds"].c_str());
  if (args.count("--units")) o.units = std::atol(args["--units"].c_str());
  if (args.count("--prepared")) o.prepared = args["--prepared"] == "1";
  return o;
}

// The process's resident size now, in KiB.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

using Row = std::vector<std::string>;

[[noreturn]] void die(MYSQL* c, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), c ? mysql_error(c) : "");
  std::exit(1);
}

// Runs a prepared statement and reads every row into plain strings.
void executePrepared(MYSQL* c, MYSQL_STMT* stmt, std::vector<Row>& rows) {
  if (mysql_stmt_execute(stmt)) die(c, mysql_stmt_error(stmt));
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  if (!meta) return;
  unsigned n = mysql_num_fields(meta);
  mysql_free_result(meta);
  if (mysql_stmt_store_result(stmt)) die(c, mysql_stmt_error(stmt));
  std::vector<MYSQL_BIND> bind(n);
  std::vector<std::string> buffers(n, std::string(256, '\0'));
  std::vector<unsigned long> lengths(n);
  std::vector<my_bool> nulls(n);
  for (unsigned i = 0; i < n; ++i) {
    bind[i] = MYSQL_BIND{};
    bind[i].buffer_type = MYSQL_TYPE_STRING;
    bind[i].buffer = buffers[i].data();
    bind[i].buffer_length = buffers[i].size();
    bind[i].length = &lengths[i];
    bind[i].is_null = &nulls[i];
  }
  if (mysql_stmt_bind_result(stmt, bind.data())) die(c, mysql_stmt_error(stmt));
  rows.clear();
  while (mysql_stmt_fetch(stmt) == 0) {
    Row row;
    row.reserve(n);
    for (unsigned i = 0; i < n; ++i)
      row.emplace_back(nulls[i] ? "" : buffers[i].substr(0, lengths[i]));
    rows.push_back(std::move(row));
  }
  mysql_stmt_free_result(stmt);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  std::vector<std::string> statements;
  std::ifstream in(o.statements);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) statements.push_back(line);
  if (statements.empty()) die(nullptr, "no statements in " + o.statements);

  mysql_library_init(0, nullptr, nullptr);
  const long idleKiB = residentKiB();
  std::atomic<long> done{0}, next{0};
  std::atomic<long long> busyNanos{0};
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::duration<double>(o.seconds);
  std::vector<std::thread> workers;
  for (int t = 0; t < o.threads; ++t) {
    workers.emplace_back([&] {
      mysql_thread_init();
      MYSQL* c = mysql_init(nullptr);
      if (!mysql_real_connect(c, nullptr, o.user.c_str(), nullptr, o.db.c_str(), 0,
                              o.socket.c_str(), 0))
        die(c, "connect");
      mysql_set_character_set(c, "utf8mb4");
      std::vector<MYSQL_STMT*> prepared;
      if (o.prepared) {
        for (const std::string& s : statements) {
          MYSQL_STMT* stmt = mysql_stmt_init(c);
          if (!stmt || mysql_stmt_prepare(stmt, s.data(), s.size())) die(c, s);
          prepared.push_back(stmt);
        }
      }
      std::vector<Row> rows;
      for (;;) {
        if (o.units ? next++ >= o.units : std::chrono::steady_clock::now() >= deadline) break;
        auto t0 = std::chrono::steady_clock::now();
        if (o.prepared) {
          for (MYSQL_STMT* stmt : prepared) executePrepared(c, stmt, rows);
        } else {
          for (const std::string& s : statements) {
            if (mysql_real_query(c, s.data(), s.size())) die(c, s);
            if (MYSQL_RES* res = mysql_store_result(c)) {
              unsigned n = mysql_num_fields(res);
              rows.clear();
              while (MYSQL_ROW r = mysql_fetch_row(res)) {
                unsigned long* len = mysql_fetch_lengths(res);
                Row row;
                row.reserve(n);
                for (unsigned i = 0; i < n; ++i)
                  row.emplace_back(r[i] ? std::string(r[i], len[i]) : "");
                rows.push_back(std::move(row));
              }
              mysql_free_result(res);
            }
          }
        }
        busyNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now() - t0)
                         .count();
        ++done;
      }
      for (MYSQL_STMT* stmt : prepared) mysql_stmt_close(stmt);
      mysql_close(c);
      mysql_thread_end();
    });
  }
  for (auto& w : workers) w.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("units %ld seconds %.3f mean_ms %.4f idle_rss_kib %ld peak_rss_kib %ld\n",
              done.load(), elapsed, done ? busyNanos.load() / 1e6 / done.load() : 0.0, idleKiB,
              usage.ru_maxrss);
  return 0;
}
