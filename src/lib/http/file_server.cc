/*
 * Answers requests with files and directories below a root. The handler reduces the decoded path
 * to plain parts, and resolveBelow walks them on disk, giving a real path and its stat. That stat
 * picks the answer: a regular file goes to serveFile, a directory to its index.html or else to
 * serveListing, and other kinds get a 404. serveFile and serveListing do not check the path they
 * are given against the root, so it has to come from resolveBelow. The root is used as a real path
 * because within() compares text.
 */
#include "lib/http/file_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/http/detail/util.h"
#include "lib/http/router.h"
#include "lib/text/text.h"

namespace http {
namespace {

void notFound(ResponseWriter& w) { Error(w, "404 page not found", 404); }

// The real path of `path` with every symbolic link resolved, or "" when it does not exist.
std::string realPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return "";
  return buf;
}

// Compares whole segments: below the root /srv/www, /srv/www/a is accepted and /srv/www2 is not,
// since a 2 follows where a slash must. A root of / ends in its slash already. The empty path of a
// failed realPath is not within any root that is not empty.
bool within(const std::string& real, const std::string& root) {
  return real == root || (real.size() > root.size() && real.starts_with(root) &&
                          (root.back() == '/' || real[root.size()] == '/'));
}

// Walks `parts` down from `realRoot` (a real path), following symbolic links only while they
// stay below it. Returns the real path reached with its stat in `st`, or "" when a part is
// missing or a link leads out.
std::string resolveBelow(const std::string& realRoot, const std::vector<std::string>& parts,
                         struct stat& st) {
  std::string current = realRoot;
  if (::stat(current.c_str(), &st) != 0) return "";
  for (const auto& part : parts) {
    // current is a real path on each turn, so only the part just added can be a link, and one
    // lstat finds it. With no parts the root itself is returned with its stat.
    std::string next = current + "/" + part;
    // Also fails when an earlier part is a regular file, as nothing can be looked up below it.
    if (::lstat(next.c_str(), &st) != 0) return "";
    if (S_ISLNK(st.st_mode)) {
      next = realPath(next);
      if (next.empty() || !within(next, realRoot) || ::stat(next.c_str(), &st) != 0) return "";
    }
    current = std::move(next);
  }
  return current;
}

std::string_view contentTypeByExtension(std::string_view name) {
  // Callers pass a whole path. A dot in a directory name does no harm: /site.v2/README gives the
  // extension "v2/readme", which matches no entry.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext = detail::ToLowerAscii(name.substr(dot + 1));
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"css", "text/css; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"gif", "image/gif"},
      {"htm", "text/html; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"ico", "image/vnd.microsoft.icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"xml", "text/xml; charset=utf-8"},
  };
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "";
}

// Reads a whole regular file; false on any error.
bool readFile(const std::string& path, std::string& out) {
  // The path comes with its links resolved, so O_NOFOLLOW refuses a last part that has become a
  // link since.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  out.clear();
  // Only a hint: the loop reads until read returns 0, so a file that changed its size since the
  // fstat is taken as it is found.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

void serveFile(ResponseWriter& w, const Request& r, const std::string& path,
               const struct stat& st) {
  std::string lastModified = detail::HTTPDate(st.st_mtime);
  std::string since = r.Header().Get("If-Modified-Since");
  // Compared as text: only the exact date sent as Last-Modified gives a 304, while a later one
  // gets the whole file. The file is not read for a 304.
  if (!since.empty() && since == lastModified && (r.Method() == "GET" || r.Method() == "HEAD")) {
    w.WriteHeader(304);
    return;
  }
  std::string content;
  if (!readFile(path, content)) return notFound(w);
  std::string_view type = contentTypeByExtension(path);
  if (type.empty()) {
    bool textual =
        text::ValidUtf8(content) && std::none_of(content.begin(), content.end(), [](char c) {
          auto b = static_cast<unsigned char>(c);
          return b < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f';
        });
    type = textual ? "text/plain; charset=utf-8" : "application/octet-stream";
  }
  w.Header().Set("Content-Type", type);
  w.Header().Set("Last-Modified", lastModified);
  // Counted from the bytes read, not taken from st, so it matches what Write sends. Reply frames a
  // streamed body by this length; without it a large file would go out in chunks or up to the
  // close.
  w.Header().Set("Content-Length", std::to_string(content.size()));
  w.WriteHeader(200);
  w.Write(content);
}

void serveListing(ResponseWriter& w, const std::string& dir, const std::string& realRoot) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return notFound(w);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = dir + "/" + name;
    struct stat st {};
    // stat follows links, so a link whose target is missing is left out, and a link to a directory
    // gets its slash below.
    if (::stat(full.c_str(), &st) != 0) continue;
    // Entries that lead out of the root are not shown (they would not be served either).
    if (!within(realPath(full), realRoot)) continue;
    // The slash is part of the link too, so following it reaches the directory without a redirect.
    if (S_ISDIR(st.st_mode)) name.push_back('/');
    names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::string page = "<!doctype html>\n<meta charset=\"utf-8\">\n<pre>\n";
  for (const auto& name : names) {
    // The link is relative, which works because the handler lists a directory only under a path
    // ending in a slash. Both escapes are needed: EscapePath turns a question mark into %3F, which
    // would start a query, but leaves an ampersand, which has a meaning in HTML.
    page += "<a href=\"" + text::HTMLEscape(detail::EscapePath(name)) + "\">" +
            text::HTMLEscape(name) + "</a>\n";
  }
  page += "</pre>\n";
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(200);
  w.Write(page);
}

void localRedirect(ResponseWriter& w, const Request& r, const std::string& decodedPath) {
  // The path is decoded, so it is escaped again: "/a b" becomes "/a%20b". The query is appended
  // unchanged.
  std::string target = detail::EscapePath(decodedPath);
  if (!r.RawQuery().empty()) target += "?" + r.RawQuery();
  Redirect(w, r, target, 301);
}

}  // namespace

Handler FileServer(std::string root) {
  // The root's own real path is looked up once; until it exists, on every request.
  auto knownRoot = std::make_shared<const std::string>(realPath(root));
  return [root = std::move(root), knownRoot](ResponseWriter& w, Request& r) {
    std::string path = r.Path();
    // The system calls take C strings and would stop at the NUL, looking up a shorter name than
    // the one requested.
    if (path.find('\0') != std::string::npos) return notFound(w);
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    if (path.ends_with("/index.html")) {
      return localRedirect(w, r,
                           path.substr(0, path.size() - std::string_view("index.html").size()));
    }
    // The decoded path is cleaned on its own, so no segment (however it was encoded) can
    // climb above the root; symbolic links are checked as they are met below.
    std::vector<std::string> parts;
    // "/a/./b/../c" gives a and c: the dot is skipped and the climb removes b. A climb with no
    // parts left does nothing, and empty parts from doubled slashes are dropped. At the last part
    // slash is the path's size, so start passes it and the loop ends.
    for (std::size_t start = 1; start <= path.size();) {
      std::size_t slash = std::min(path.find('/', start), path.size());
      std::string part = path.substr(start, slash - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(std::move(part));
      }
      start = slash + 1;
    }
    std::string clean;
    for (const auto& part : parts) clean += "/" + part;

    std::string realRoot = knownRoot->empty() ? realPath(root) : *knownRoot;
    if (realRoot.empty()) return notFound(w);
    struct stat st {};
    std::string real = resolveBelow(realRoot, parts, st);
    if (real.empty()) return notFound(w);
    if (S_ISDIR(st.st_mode)) {
      // Relative links on the page resolve against the last slash, so a directory needs one at the
      // end. The target is built from the cleaned parts: "/docs/.." leads to "/".
      if (!path.ends_with("/")) return localRedirect(w, r, clean + "/");
      struct stat ist {};
      parts.push_back("index.html");
      // Walked from the root again, so an index.html that is a link is checked like the others.
      // When it is missing, leads out or is no regular file, the listing is served.
      std::string index = resolveBelow(realRoot, parts, ist);
      if (!index.empty() && S_ISREG(ist.st_mode)) return serveFile(w, r, index, ist);
      return serveListing(w, real, realRoot);
    }
    // A regular file asked for with a closing slash, such as "/a.txt/", is not found; the slash
    // was lost in parts, so path is looked at here.
    if (!S_ISREG(st.st_mode) || path.ends_with("/")) return notFound(w);
    serveFile(w, r, real, st);
  };
}

}  // namespace http
