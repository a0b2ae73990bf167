/*
 * Turns a connection string into options, builds the SQL text and parameter lists that the rest of
 * the library sends, and lends out connections. Open parses the string, learns the server's time
 * zone and only then makes the pool, whose counters and idle list are guarded by one mutex. A
 * Session is a value: its With methods return changed copies, and lease borrows a connection that
 * goes back to the pool when the Leased is destroyed. Lists of values are padded to a few fixed
 * lengths, so that the statements kept prepared on each connection are reused.
 */
#include "lib/db/db.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "lib/db/detail/pool.h"
#include "lib/db/detail/probe.h"
#include "lib/db/query.h"
#include "lib/db/record.h"
#include "lib/log/log.h"
#include "lib/text/text.h"

namespace db {
namespace detail {
namespace {

base::Error bad(std::string_view what) {
  return base::Error(fmt::format("invalid database connection: {}", what));
}

// Ignores case. The comma expressions assign `out` and then return true; on any other word `out`
// keeps its value.
bool parseBool(std::string_view v, bool& out) {
  std::string lower = text::ToLower(v);
  if (lower == "true" || lower == "1") return out = true, true;
  if (lower == "false" || lower == "0") return out = false, true;
  return false;
}

// A duration such as "5s", "1m30s", "250ms"; whole seconds, at least one.
bool parseDuration(std::string_view v, unsigned& seconds) {
  if (v.empty()) return false;
  // Adds up number and unit pairs: "1m30s" gives 60 + 30 = 90. A number with no unit fails, as the
  // empty unit matches none of the names below.
  double total = 0;
  while (!v.empty()) {
    std::size_t i = 0;
    while (i < v.size() && ((v[i] >= '0' && v[i] <= '9') || v[i] == '.')) ++i;
    if (i == 0) return false;
    double n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + i, n);
    if (ec != std::errc() || p != v.data() + i) return false;
    v.remove_prefix(i);
    std::size_t j = 0;
    while (j < v.size() && !((v[j] >= '0' && v[j] <= '9') || v[j] == '.')) ++j;
    std::string_view unit = v.substr(0, j);
    v.remove_prefix(j);
    if (unit == "h")
      total += n * 3600;
    else if (unit == "m")
      total += n * 60;
    else if (unit == "s")
      total += n;
    else if (unit == "ms")
      total += n / 1e3;
    else if (unit == "us" || unit == "µs")
      total += n / 1e6;
    else if (unit == "ns")
      total += n / 1e9;
    else
      return false;
  }
  // Rounds up, never to zero: "250ms" is 0.25 and becomes 1, "1500ms" becomes 2.
  seconds = static_cast<unsigned>(std::max(1.0, std::ceil(total)));
  return true;
}

}  // namespace

// Cuts the text from the outside in: options after '?', database after the last '/', credentials
// before the last '@', then network and address. "u:p@tcp(h:3307)/d?loc=UTC" gives user u,
// password p, host h, port 3307, database d and utc set. An unknown option is an error, so a
// misspelt one is not silently ignored.
base::Result<Options> ParseDSN(std::string_view dsn) {
  Options o;
  std::string_view params;
  if (auto q = dsn.find('?'); q != std::string_view::npos) {
    params = dsn.substr(q + 1);
    dsn = dsn.substr(0, q);
  }
  // The last slash, because a unix socket path in the address has slashes of its own.
  auto slash = dsn.rfind('/');
  if (slash == std::string_view::npos) return bad("missing \"/\" before the database name");
  o.database = dsn.substr(slash + 1);
  dsn = dsn.substr(0, slash);
  // The last '@' ends the credentials and the first ':' in them ends the user, so a password may
  // contain both characters.
  if (auto at = dsn.rfind('@'); at != std::string_view::npos) {
    std::string_view cred = dsn.substr(0, at);
    dsn = dsn.substr(at + 1);
    auto colon = cred.find(':');
    o.user = cred.substr(0, colon);
    if (colon != std::string_view::npos) o.password = cred.substr(colon + 1);
  }
  std::string_view net = dsn, addr;
  if (auto open = dsn.find('('); open != std::string_view::npos) {
    if (dsn.back() != ')') return bad("the address is not closed by \")\"");
    net = dsn.substr(0, open);
    addr = dsn.substr(open + 1, dsn.size() - open - 2);
  }
  if (net.empty() || net == "tcp") {
    if (addr.empty()) addr = "127.0.0.1:3306";
    o.address = addr;
    auto colon = addr.rfind(':');
    o.host = addr.substr(0, colon);
    if (colon != std::string_view::npos) {
      std::string_view port = addr.substr(colon + 1);
      // The number must take up all the text after the colon: "3306x" stops early and is refused.
      // With no colon in the address, o.port keeps its default.
      auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), o.port);
      if (ec != std::errc() || p != port.data() + port.size() || o.port == 0 || o.port > 65535)
        return bad(fmt::format("bad port in address {}", text::Quote(addr)));
    }
    if (o.host.empty()) o.host = "127.0.0.1";
  } else if (net == "unix") {
    if (addr.empty()) return bad("unix needs a socket path");
    o.unixSocket = true;
    o.address = addr;
  } else {
    return bad(fmt::format("unknown network {}", text::Quote(net)));
  }
  while (!params.empty()) {
    auto amp = params.find('&');
    std::string_view kv = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
    if (kv.empty()) continue;
    auto eq = kv.find('=');
    if (eq == std::string_view::npos)
      return bad(fmt::format("option {} has no value", text::Quote(kv)));
    std::string_view key = kv.substr(0, eq), value = kv.substr(eq + 1);
    if (key == "charset") {
      // Of a list such as "utf8mb4,utf8" only the first name is used.
      o.charset = value.substr(0, value.find(','));
      if (o.charset.empty()) return bad("empty charset");
    } else if (key == "parseTime") {
      bool on = false;
      if (!parseBool(value, on) || !on)
        return bad(fmt::format("parseTime must be True, not {}", text::Quote(value)));
    } else if (key == "loc") {
      if (value == "Local") {
        o.utc = false;
      } else if (value == "UTC") {
        o.utc = true;
      } else {
        return bad(fmt::format("loc must be Local or UTC, not {}", text::Quote(value)));
      }
    } else if (key == "timeout" || key == "readTimeout" || key == "writeTimeout") {
      unsigned& target = key == "timeout"       ? o.connectTimeout
                         : key == "readTimeout" ? o.readTimeout
                                                : o.writeTimeout;
      if (!parseDuration(value, target))
        return bad(fmt::format("{} is not a duration: {}", key, text::Quote(value)));
    } else {
      return bad(fmt::format("unknown option {}", text::Quote(key)));
    }
  }
  return o;
}

}  // namespace detail

std::string_view ColumnDDL(ColumnType type) {
  switch (type) {
    case ColumnType::ID:
      return "int unsigned AUTO_INCREMENT";
    case ColumnType::UInt:
      return "int unsigned";
    case ColumnType::Int:
      return "int";
    case ColumnType::Double:
      return "double";
    case ColumnType::Text:
      return "varchar(255)";
    case ColumnType::Bool:
      return "boolean";
    case ColumnType::Time:
      return "timestamp NULL";
  }
  return "";
}

// The template arguments go first, since they may hold a "::" that the search from the end would
// find: "a::B<c::D>" becomes "a::B" and then "B".
std::string unqualified(std::string_view name) {
  if (auto lt = name.find('<'); lt != std::string_view::npos) name = name.substr(0, lt);
  if (auto colon = name.rfind("::"); colon != std::string_view::npos) name = name.substr(colon + 2);
  return std::string(name);
}

// Builds the table's SQL once from its name and columns. Placeholders follow the order of
// t.columns, so values must be bound in that order, without the id for `insert`, and with the id
// last for `update`. For columns id, a and b, `update` sets a and b, then takes the id, and leaves
// rows already marked deleted alone.
void Finish(TableInfo& t) {
  t.quoted = Quote(t.name);
  t.deletedAt = t.quoted + ".`deleted_at` IS NULL";
  t.selectFrom = "SELECT " + t.quoted + ".* FROM " + t.quoted;
  std::string all, allButID, marksAll, marksButID, sets;
  for (const std::string& c : t.columns) {
    bool id = c == "id";
    all += (all.empty() ? "" : ",") + Quote(c);
    marksAll += marksAll.empty() ? "?" : ",?";
    if (id) continue;
    allButID += (allButID.empty() ? "" : ",") + Quote(c);
    marksButID += marksButID.empty() ? "?" : ",?";
    sets += (sets.empty() ? "" : ",") + Quote(c) + "=?";
  }
  t.insert = "INSERT INTO " + t.quoted + " (" + allButID + ") VALUES (" + marksButID + ")";
  t.insertWithID = "INSERT INTO " + t.quoted + " (" + all + ") VALUES (" + marksAll + ")";
  t.update =
      "UPDATE " + t.quoted + " SET " + sets + " WHERE " + t.quoted + ".`id` = ? AND " + t.deletedAt;
}

// Rounds a list's length up so that many lengths share one statement text: the connection's cache
// is keyed by that text, and each new one costs a prepare. Lengths 5 to 8 all become 8, if
// kListChunk is no smaller; above kListChunk the result is a multiple of it. Zero gives 1.
std::size_t ListShape(std::size_t n) {
  if (n <= kListChunk) return std::bit_ceil(n);
  return (n + kListChunk - 1) / kListChunk * kListChunk;
}

// Replaces each '?' outside single quotes by its argument's placeholders: one for a value, a
// bracketed list for a list. A doubled quote inside a literal flips `quoted` twice and so changes
// nothing. Once the arguments run out, further '?' are copied as they are, and the count check
// before execution refuses the statement.
Condition Expand(std::string text, std::vector<Arg> args) {
  Condition c;
  c.text.reserve(text.size());
  std::size_t next = 0;
  bool quoted = false;
  for (char ch : text) {
    if (ch == '\'') quoted = !quoted;
    if (ch != '?' || quoted || next >= args.size()) {
      c.text.push_back(ch);
      continue;
    }
    Arg& a = args[next++];
    if (a.index() == 0) {
      c.text.push_back('?');
      c.values.push_back(std::move(std::get<0>(a)));
      continue;
    }
    auto& list = std::get<1>(a);
    // AppendList can't take an empty list. A comparison with NULL is never true, so IN (NULL)
    // matches no row and the SQL stays valid.
    if (list.empty()) {
      c.text += "(NULL)";
      continue;
    }
    AppendList(c.text, c.values, list);
  }
  return c;
}

// Writes "(?,?,...)" and its values. `values` must not be empty, as its last element is the
// padding, and must not point into `params`, which may move when it grows. Three values become
// four placeholders with the third value sent twice, which leaves the meaning of IN unchanged.
void AppendList(std::string& sql, std::vector<Value>& params, std::span<const Value> values) {
  const std::size_t n = ListShape(values.size());
  sql.reserve(sql.size() + 2 * n + 1);
  sql.push_back('(');
  for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ",?";
  sql.push_back(')');
  params.reserve(params.size() + n);
  params.insert(params.end(), values.begin(), values.end());
  params.resize(params.size() + n - values.size(), values.back());
}

// Runs the statement once per chunk of ids, with `before` bound first each time, so its
// placeholders must precede the list. The sink gets Columns anew for every chunk, and nothing at
// all when `ids` is empty. The first error ends the loop; what earlier chunks changed stays unless
// the caller holds a transaction.
base::Error QueryInChunks(Conn& c, std::string_view sql, std::span<const Value> before,
                          std::span<const Value> ids, RowSink* sink) {
  std::string text;
  std::vector<Value> params;
  for (std::size_t at = 0; at < ids.size(); at += kListChunk) {
    auto chunk = ids.subspan(at, std::min(kListChunk, ids.size() - at));
    text.assign(sql);
    text.push_back(' ');
    params.assign(before.begin(), before.end());
    AppendList(text, params, chunk);
    base::Error err = sink ? c.Query(text, params, *sink) : ErrorOf(c.Exec(text, params));
    if (err) return err;
  }
  return {};
}

base::Error QueryByIDs(Conn& c, std::string_view sql, std::span<const Value> ids, RowSink& sink) {
  if (ids.size() > kListChunk) {
    auto [low, high] =
        std::minmax_element(ids.begin(), ids.end(), [](const Value& a, const Value& b) {
          return std::get<std::uint64_t>(a) < std::get<std::uint64_t>(b);
        });
    const std::uint64_t width = std::get<std::uint64_t>(*high) - std::get<std::uint64_t>(*low);
    // When the ids fill more than about half of their range, one range query replaces several
    // lists: 1,000 ids spanning 1,500 give 750 < 1,000. The range also returns rows in the gaps,
    // so the sink must cope with ids that were not asked for.
    if (width / 2 < ids.size()) {
      const Value range[] = {*low, *high};
      return c.Query(std::string(sql) + " BETWEEN ? AND ?", range, sink);
    }
  }
  return QueryInChunks(c, std::string(sql) + " IN", {}, ids, &sink);
}

void AppendWhere(std::string& sql, std::vector<Value>& params, const TableInfo& t,
                 const std::vector<Condition>& conditions) {
  sql += " WHERE ";
  sql += t.deletedAt;
  for (const Condition& c : conditions) {
    // The brackets keep an OR inside a condition from reaching past the deleted_at test and the
    // other conditions.
    sql += " AND (";
    sql += c.text;
    sql += ')';
    params.insert(params.end(), c.values.begin(), c.values.end());
  }
}

std::string Qualified(std::string_view table, std::string_view column) {
  return Quote(table) + "." + Quote(column);
}

std::string Quote(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    // A backtick within a name is doubled, so that it can't end the quoting.
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

base::Error RecordNotFound() {
  return base::Error("record not found", detail::kRecordNotFoundCode);
}

base::Error UsageError(std::string message) {
  return base::Error(std::move(message), detail::kUsageCode);
}

namespace {

// Finds the server's zone on a connection of its own, and says once when the sessions must
// stay at it.
base::Error findServerZone(detail::Options& o) {
  // Utc makes Connect set the session to '+00:00', which the query in FindServerZone takes as the
  // zone to convert from.
  o.zone = detail::ServerZone::Utc;
  auto c = detail::Connect(o);
  if (!c) return c.error();
  auto zone = detail::FindServerZone(**c);
  if (!zone) return zone.error();
  o.zone = *zone;
  if (o.zone == detail::ServerZone::Other)
    logging::Progressf(
        "The database server's time zone is neither UTC nor this machine's: its sessions stay "
        "in the server's zone, which converts times itself");
  return {};
}

}  // namespace

base::Result<std::shared_ptr<Pool>> Open(std::string_view dsn, int size) {
  auto options = detail::ParseDSN(dsn);
  if (!options) return options.error();
  // Must come before the pool is made: the pool keeps its own options, and each connection takes
  // its time conversion from them.
  if (base::Error err = findServerZone(*options)) return err;
  auto pool = std::make_shared<Pool>(std::move(*options), size < 1 ? 1 : size);
  auto conn = pool->Acquire();
  if (!conn) return conn.error();
  if (base::Error err = detail::Ping(**conn)) return err;
  pool->Release(std::move(*conn));
  return pool;
}

// The probe is given options_, not `options`, which has been moved from by then.
Pool::Pool(detail::Options options, int size)
    : options_(std::move(options)),
      size_(size),
      probe_(std::make_shared<detail::Probe>(options_)) {}

Pool::~Pool() = default;

// open_ counts connections idle, lent out and being made, and stays within size_. The one released
// last is tried first. Waiting for a free one ends after connectTimeout seconds in total, however
// often the thread is woken.
base::Result<std::unique_ptr<Conn>> Pool::Acquire() {
  base::MutexLock lock(mu_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.connectTimeout);
  for (;;) {
    while (!idle_.empty()) {
      std::unique_ptr<Conn> c = std::move(idle_.back());
      idle_.pop_back();
      if (detail::Alive(*c)) return c;
      // The slot is given up before the lock is, so another thread may fill it while this one
      // closes. The lists may have changed by the time the lock is back, hence the loop tests them
      // afresh.
      --open_;
      lock.Unlock();
      c.reset();  // closing may touch the network: not under the lock
      lock.Lock();
    }
    if (open_ < size_) {
      // Takes the slot before unlocking; otherwise several threads could connect at once and
      // exceed size_. A failed connect gives it back and wakes a waiter, who may then try.
      ++open_;
      lock.Unlock();
      auto c = detail::Connect(options_);
      if (!c) {
        lock.Lock();
        --open_;
        freed_.notify_one();
      }
      return c;
    }
    ++waiting_;
    const bool freed = lock.WaitUntil(freed_, deadline);
    --waiting_;
    if (!freed && idle_.empty() && open_ >= size_)
      return base::Error(fmt::format("database: all {} connections stayed busy for {}s", size_,
                                     options_.connectTimeout),
                         detail::kBusyCode);
  }
}

// `c` must not be null. The rollback and the closing run without the lock, as both may wait for
// the network. Either branch leaves room for one caller, an idle connection or a free slot, so one
// waiter is woken.
void Pool::Release(std::unique_ptr<Conn> c) {
  // A connection given back inside a transaction would run the next holder's statements
  // in it: roll it back, and close the connection when even that fails.
  if (!c->Broken() && c->InTransaction())
    if (c->ExecText("ROLLBACK") || c->InTransaction()) c = nullptr;
  if (!c || c->Broken()) {
    c.reset();
    base::MutexLock lock(mu_);
    --open_;
  } else {
    base::MutexLock lock(mu_);
    idle_.push_back(std::move(c));
  }
  freed_.notify_one();
}

PoolStats Pool::Stats() {
  base::MutexLock lock(mu_);
  return {open_, static_cast<int>(idle_.size()), size_, waiting_};
}

PoolStats Session::Stats() const { return pool_ ? pool_->Stats() : PoolStats{}; }

// Changes a copy and leaves this session as it was, so one session can be the base of many
// queries. The other With methods do the same.
Session Session::WithCondition(Condition c) const {
  Session s = *this;
  s.conditions_.push_back(std::move(c));
  return s;
}

Session Session::WithPreload(std::string_view field) const {
  Session s = *this;
  s.preloads_.emplace_back(field);
  return s;
}

Session Session::WithoutAssociations() const {
  Session s = *this;
  s.omitAssociations_ = true;
  return s;
}

Session Session::WithModel(ModelRef model) const {
  Session s = *this;
  s.model_ = model;
  return s;
}

Session Session::WithLock() const {
  Session s = *this;
  s.locking_ = true;
  return s;
}

// Keeps the pool and any transaction, so its statements still run inside that transaction, but
// drops conditions, preloads, model and flags.
Session Session::Plain() const {
  Session s;
  s.pool_ = pool_;
  s.tx_ = tx_;
  return s;
}

Session::Leased::~Leased() {
  if (conn) pool->Release(std::move(conn));
}

base::Result<std::shared_ptr<Session::Leased>> Session::lease() const {
  if (!pool_) return UsageError("database: not opened");
  auto c = pool_->Acquire();
  if (!c) return c.error();
  auto l = std::make_shared<Leased>();
  l->pool = pool_;
  l->conn = std::move(*c);
  return l;
}

// The wait is random so that transactions which collided don't retry in step: 1 to 5 ms at attempt
// 1, 1 to 15 ms at attempt 3. `attempt` must be at least 1, or the upper bound falls below the
// lower.
void Session::backOff(int attempt) {
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int> micros(1000, 5000 * attempt);
  std::this_thread::sleep_for(std::chrono::microseconds(micros(random)));
}

TransactionGuard::~TransactionGuard() {
  // The result can be ignored for a pooled connection: Pool::Release checks for an open
  // transaction again and closes the connection if it can't be ended.
  if (open_ && !conn_.Broken()) (void)conn_.ExecText("ROLLBACK");
}

base::Error TransactionGuard::Begin() {
  base::Error err = conn_.ExecText("START TRANSACTION");
  open_ = !err;
  return err;
}

base::Error TransactionGuard::Commit() {
  open_ = false;  // a failed COMMIT has ended the transaction on the server too
  base::Error err = conn_.ExecText("COMMIT");
  // The connection may fail after the server has stored the transaction but before its answer
  // arrives, so repeating the work could apply it twice. The code is kept, so CodeOf still says
  // ConnectionLost.
  if (CodeOf(err) == ErrorCode::ConnectionLost)
    return base::Error(
        err.Message() + " (during COMMIT: whether the transaction was stored is not known)",
        err.Code());
  return err;
}

}  // namespace db
