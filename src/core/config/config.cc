/*
 * Fills the process's settings, namespace globals that start with built-in defaults, from
 * environment variables. The small readers leave a global alone when its variable is not set, and
 * Load returns at the first error, with the settings read before it already changed. The two keys
 * come last: one the environment does not give is looked up in the key file, or drawn at random
 * and saved there before use. Nothing here takes a lock, so Load has to finish before other
 * threads read these globals.
 */
#include "core/config/config.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>

namespace config {

std::string DBConnection = "root:quartzel@tcp(127.0.0.1:3306)/orvane_dev";
std::string DBConnectionOpts = "charset=utf8mb4&parseTime=True&loc=Local";
bool ResetOnBoot = false;
bool AutoMigrateOnBoot = true;
bool RegenerateOnBoot = false;
std::string AdminUsername = "admin";
std::string AdminPassword = "plovu";
std::string Domain = "scuola.example.org";
std::int64_t LogLevel = 2;
std::string ListenAddress = ":3000";
// Zero only until Load, which derives a figure from the number of cores for this and HTTPThreads.
int DBPoolSize = 0;
int HTTPThreads = 0;
std::string KeyFile = "orvane.keys";
std::uint64_t MaxUploadBytes = 256ull << 20;
std::uint64_t MinBodyRate = 16 * 1024;
int MaxConnections = 0;
// Enough for a school's staff behind one address, each browser with its handful of
// connections.
int MaxConnectionsPerAddress = 256;
std::vector<std::string> TrustedProxies;
std::uint64_t PageMemory = 64ull << 20;
std::string Language = "it";
std::string MetricsToken;
std::string SigningKey;
std::string SessionKey;

namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v;
}

// A variable set to nothing still counts as set: the text becomes empty and the default is lost.
void readText(const char* name, std::string& into) {
  if (const char* v = env(name)) into = v;
}

// A list separated by commas or blanks.
void readList(const char* name, std::vector<std::string>& into) {
  const char* v = env(name);
  if (!v) return;
  into.clear();
  std::string item;
  for (const char* p = v;; ++p) {
    // The terminating zero counts as a separator too, so the last item is stored before the
    // return. In "a, b" the comma stores a, and the blank after it finds an empty item and stores
    // nothing.
    if (*p == '\0' || *p == ',' || std::isspace(static_cast<unsigned char>(*p))) {
      if (!item.empty()) into.push_back(std::exchange(item, std::string()));
      if (*p == '\0') return;
      continue;
    }
    item.push_back(*p);
  }
}

base::Error readBool(const char* name, bool& into) {
  const char* v = env(name);
  if (!v) return {};
  std::string s;
  for (const char* p = v; *p; ++p)
    s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
  if (s == "true" || s == "1") {
    into = true;
  } else if (s == "false" || s == "0") {
    into = false;
  } else {
    return base::Error(
        fmt::format("{}: {:?} is not a boolean (true, false, 1 or 0)", name, std::string_view(v)));
  }
  return {};
}

template <class Int>
base::Error readInt(const char* name, Int& into, Int min) {
  const char* v = env(name);
  if (!v) return {};
  std::string_view s(v);
  Int n{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars stops at the first character it cannot use, so "12k" is caught by `end` falling
  // short, and a number too large for Int by `ec`. `into` is written only after these checks, so a
  // refused value leaves it as it was.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || n < min)
    return base::Error(fmt::format(
        "{}: {:?} is not an integer{}", name, s,
        min > std::numeric_limits<Int>::min() ? fmt::format(" of at least {}", min) : ""));
  into = n;
  return {};
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

std::string unhex(std::string_view h) {
  std::string out;
  // Two digits make one byte: "0aff" gives 0x0a and 0xff. std::stoi throws on text that is not a
  // number, so loadKeys checks the digits and the even length first.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take only part of the data, so the loop goes on with the rest. A result of zero
    // counts as failure, since repeating it might never end.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Puts `content` at `path` all at once: written to a new private file beside it, flushed
// to the disk, then renamed over the old one. A crash leaves the old file or the new one,
// never a torn one, and a symbolic link planted at `path` is replaced, not followed.
base::Error replaceFile(const std::string& path, std::string_view content) {
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());  // O_CREAT | O_EXCL, mode 0600
  auto failed = [&](std::string_view what) {
    // Saved first, because close and unlink can overwrite errno before the message is built.
    int saved = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return base::Error(
        fmt::format("{}: cannot write the key file: {}: {}", path, what, std::strerror(saved)));
  };
  if (fd < 0)
    return base::Error(
        fmt::format("{}: cannot write the key file: {}", path, std::strerror(errno)));
  if (!writeAll(fd, content)) return failed("write");
  if (::fsync(fd) != 0) return failed("fsync");
  if (::close(fd) != 0) {
    // A descriptor whose close failed must not be closed again, as its number may already belong
    // to another thread's file. With -1, `failed` only unlinks.
    fd = -1;
    return failed("close");
  }
  fd = -1;
  if (::rename(temp.c_str(), path.c_str()) != 0) return failed("rename");
  // The rename itself lasts only once the directory is on the disk too.
  std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
  if (int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

// The key file holds one "name=hex" line per generated key.
base::Error loadKeys(bool needSigning, bool needSession) {
  std::map<std::string, std::string> keys;
  if (std::ifstream in(KeyFile); in) {
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string value = line.substr(eq + 1);
      // `hex` writes pairs of lower-case digits, so anything else stops the start instead of being
      // replaced by a new key, which would void existing signatures. The message quotes only the
      // text before the equals sign, not the key.
      if (value.size() % 2 || value.find_first_not_of("0123456789abcdef") != std::string::npos)
        return base::Error(
            fmt::format("{}: malformed key line for {}", KeyFile, line.substr(0, eq)));
      keys[line.substr(0, eq)] = unhex(value);
    }
  }
  bool changed = false;
  // An empty name marks a key the environment supplied and is skipped. A name found in the file
  // keeps its key, so signatures made before a restart still verify.
  for (const char* name : {needSigning ? "signing" : "", needSession ? "session" : ""}) {
    if (!*name || keys.count(name)) continue;
    unsigned char buf[32];
    if (RAND_bytes(buf, sizeof buf) != 1)
      return base::Error(fmt::format("{}: the random generator failed to make a key", KeyFile));
    keys[name] = std::string(reinterpret_cast<char*>(buf), sizeof buf);
    changed = true;
  }
  if (changed) {
    std::string content;
    // The whole map is written, so adding a session key keeps a signing key already stored. A
    // 32-byte key becomes 64 digits.
    for (auto& [name, key] : keys) content += name + "=" + hex(key) + "\n";
    if (base::Error err = replaceFile(KeyFile, content)) return err;
  }
  if (needSigning) SigningKey = keys["signing"];
  if (needSession) SessionKey = keys["session"];
  return {};
}

// Passwords that settings templates and examples carry: a process started with one would
// let anyone who read the example in. The developer default stays usable on purpose.
bool isPlaceholder(std::string_view password) {
  // Case and punctuation are dropped before comparing: "Change-Me!" becomes "changeme" and
  // matches, and a password of punctuation alone matches the empty entry.
  std::string folded;
  for (unsigned char c : password)
    if (std::isalnum(c)) folded.push_back(static_cast<char>(std::tolower(c)));
  for (std::string_view known :
       {"", "changeme", "changethis", "changeit", "password", "secret", "placeholder", "admin"})
    if (folded == known) return true;
  return false;
}

}  // namespace

base::Error Load() {
  readText("ORVANE_DB_CONNECTION", DBConnection);
  readText("ORVANE_DB_CONNECTION_OPTS", DBConnectionOpts);
  if (auto e = readBool("ORVANE_RESET_ON_BOOT", ResetOnBoot)) return e;
  if (auto e = readBool("ORVANE_AUTO_MIGRATE_ON_BOOT", AutoMigrateOnBoot)) return e;
  if (auto e = readBool("ORVANE_REGENERATE_ON_BOOT", RegenerateOnBoot)) return e;
  readText("ORVANE_ADMIN_USERNAME", AdminUsername);
  readText("ORVANE_ADMIN_PASSWORD", AdminPassword);
  if (isPlaceholder(AdminPassword))
    return base::Error(
        "ORVANE_ADMIN_PASSWORD is empty or a placeholder (such as change-me): set a password of "
        "your own before starting");
  readText("ORVANE_DOMAIN", Domain);
  if (auto e = readInt<std::int64_t>("ORVANE_LOG_LEVEL", LogLevel,
                                     std::numeric_limits<std::int64_t>::min()))
    return e;
  readText("ORVANE_LISTEN_ADDRESS", ListenAddress);
  // hardware_concurrency may return 0 when the count is unknown, which is taken as one core. Eight
  // cores give 16 for both settings, one core gives the floor of 4. Computed before the two reads
  // below, so that a variable that is set wins.
  int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  DBPoolSize = std::max(4, 2 * cores);
  HTTPThreads = std::max(4, 2 * cores);
  if (auto e = readInt("ORVANE_DB_POOL_SIZE", DBPoolSize, 1)) return e;
  if (auto e = readInt("ORVANE_HTTP_THREADS", HTTPThreads, 1)) return e;
  if (auto e = readInt<std::uint64_t>("ORVANE_MAX_UPLOAD_BYTES", MaxUploadBytes, 1)) return e;
  if (auto e = readInt<std::uint64_t>("ORVANE_MIN_BODY_RATE", MinBodyRate, 1)) return e;
  if (auto e = readInt("ORVANE_MAX_CONNECTIONS", MaxConnections, 0)) return e;
  if (auto e = readInt("ORVANE_MAX_CONNECTIONS_PER_ADDRESS", MaxConnectionsPerAddress, 0)) return e;
  readList("ORVANE_TRUSTED_PROXIES", TrustedProxies);
  if (auto e = readInt<std::uint64_t>("ORVANE_PAGE_MEMORY", PageMemory, 0)) return e;
  readText("ORVANE_KEY_FILE", KeyFile);
  readText("ORVANE_LANGUAGE", Language);
  readText("ORVANE_METRICS_TOKEN", MetricsToken);
  const char* signing = env("ORVANE_SIGNING_KEY");
  const char* session = env("ORVANE_SESSION_KEY");
  if (signing) SigningKey = signing;
  if (session) SessionKey = session;
  if ((signing && !*signing) || (session && !*session))
    return base::Error("ORVANE_SIGNING_KEY and ORVANE_SESSION_KEY must not be empty");
  // KeyFile has been read by now, as loadKeys needs it. With both keys in the environment the key
  // file is not touched.
  if (!signing || !session) return loadKeys(!signing, !session);
  return {};
}

}  // namespace config
