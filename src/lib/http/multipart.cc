#include "lib/http/multipart.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/beast/http/rfc7230.hpp>
#include <boost/url/pct_string_view.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "lib/http/detail/util.h"

namespace http {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kMaxPartHeader = 64 * 1024;
// Non-file values are held in memory; beyond the file budget they may use this much more.
constexpr std::uint64_t kValueAllowance = 10 << 20;
// As many parts as a urlencoded form may have fields.
constexpr std::size_t kMaxParts = 10000;

base::Error malformed(std::string_view what) {
  return base::Error("multipart: " + std::string(what));
}

// A failed system call on a temporary file, with its errno as the code.
base::Error fileError(std::string_view doing) {
  int err = errno;
  return base::Error("multipart: " + std::string(doing) + " temporary file: " + std::strerror(err),
                     err);
}

// A header value such as `form-data; name="a"; filename="b.csv"`: its type, lower-cased,
// and its parameters, names lower-cased and quoted values unquoted. An extended value
// (`name*=charset'lang'pct-text`) is decoded and takes the place of the plain one.
struct headerValue {
  std::string Type;
  // Looked up by name: a part header may hold thousands of parameters.
  std::unordered_map<std::string, std::string> Params;

  const std::string* Param(const std::string& name) const {
    auto it = Params.find(name);
    return it == Params.end() ? nullptr : &it->second;
  }
};

// Nothing when the value is malformed.
std::optional<headerValue> parseHeaderValue(std::string_view value) {
  headerValue out;
  std::size_t semi = value.find(';');
  out.Type = detail::ToLowerAscii(detail::TrimSpace(value.substr(0, semi)));
  if (out.Type.empty()) return std::nullopt;
  // Beast's parameter-list parser ends the list quietly at the first byte that breaks its
  // grammar. A last parameter of our own shows whether it got that far: it is reached only
  // when everything before it parsed.
  constexpr std::string_view kEndMark = ";end";
  std::string list(semi == std::string_view::npos ? "" : value.substr(semi));
  list += kEndMark;
  const char* endMark = list.data() + list.size() - (kEndMark.size() - 1);
  for (const auto& [rawName, beastValue] : boost::beast::http::param_list(list)) {
    if (rawName.data() == endMark) return out;
    std::string name = detail::ToLowerAscii(rawName);
    std::string_view rawValue(beastValue.data(), beastValue.size());
    if (!name.ends_with('*')) {
      // A plain value gives way to an earlier one and to an extended one.
      out.Params.try_emplace(std::move(name), rawValue);
      continue;
    }
    std::size_t q1 = rawValue.find('\'');
    std::size_t q2 = q1 == std::string_view::npos ? q1 : rawValue.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    auto pct = boost::urls::make_pct_string_view(rawValue.substr(q2 + 1));
    if (!pct) return std::nullopt;
    name.pop_back();
    out.Params.insert_or_assign(std::move(name), pct->decode());
  }
  return std::nullopt;
}

// A temporary file that is removed when the last reference goes away.
class tempFile {
 public:
  static base::Result<std::shared_ptr<const std::string>> Create(int& fd) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "orvane-upload-XXXXXX").string();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fileError("creating");
    return std::shared_ptr<const std::string>(new std::string(pattern), [](const std::string* p) {
      ::unlink(p->c_str());
      delete p;
    });
  }
};

base::Error writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError("writing");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads the body through a window that is refilled on demand.
class scanner {
 public:
  explicit scanner(Body& body) : body_(body) {}

  std::string_view Window() const { return std::string_view(buf_).substr(pos_); }
  bool AtEnd() const { return eof_ && pos_ == buf_.size(); }
  bool Eof() const { return eof_; }
  void Consume(std::size_t n) { pos_ += n; }
  void Prepend(std::string_view s) { buf_.insert(0, s); }

  // Reads one more chunk; at the end of the body only marks it.
  base::Error Fill() {
    if (eof_) return {};
    if (pos_ > 0 && pos_ >= buf_.size() / 2) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    std::size_t old = buf_.size();
    buf_.resize(old + kChunk);
    auto n = body_.Read(buf_.data() + old, kChunk);
    if (!n) {
      buf_.resize(old);
      return n.error();
    }
    buf_.resize(old + *n);
    if (*n == 0) eof_ = true;
    return {};
  }

 private:
  Body& body_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

// Where the bytes of one part go: memory while the budget lasts, then a temporary file.
class sink {
 public:
  sink(bool isFile, std::uint64_t& fileBudget, std::uint64_t& valueBudget)
      : isFile_(isFile), fileBudget_(fileBudget), valueBudget_(valueBudget) {}
  ~sink() {
    if (fd_ >= 0) ::close(fd_);
  }

  base::Error Append(std::string_view data) {
    size_ += data.size();
    if (!isFile_) {
      if (data.size() > valueBudget_) return malformed("message too large");
      valueBudget_ -= data.size();
      memory_.append(data);
      return {};
    }
    if (!temp_ && size_ <= fileBudget_) {
      memory_.append(data);
      return {};
    }
    if (!temp_) {
      auto created = tempFile::Create(fd_);
      if (!created) return created.error();
      temp_ = *created;
      if (base::Error err = writeAll(fd_, memory_)) return err;
      memory_.clear();
      memory_.shrink_to_fit();
    }
    return writeAll(fd_, data);
  }

  // Finishes the part; file parts kept in memory draw on the shared budget.
  base::Error Finish(UploadedFile& file) {
    file.Size = size_;
    if (temp_) {
      if (::close(std::exchange(fd_, -1)) != 0) return fileError("closing");
      file.SetTempFile(temp_);
    } else {
      fileBudget_ -= size_;
      file.SetMemory(std::move(memory_));
    }
    return {};
  }
  std::string TakeValue() { return std::move(memory_); }

 private:
  bool isFile_;
  std::uint64_t& fileBudget_;
  std::uint64_t& valueBudget_;
  std::uint64_t size_ = 0;
  std::string memory_;
  int fd_ = -1;
  std::shared_ptr<const std::string> temp_;
};

class parser {
 public:
  parser(Body& body, std::string_view boundary, std::uint64_t maxMemory)
      : in_(body),
        delimiter_("\r\n--" + std::string(boundary)),
        fileBudget_(maxMemory),
        valueBudget_(maxMemory + kValueAllowance) {}

  base::Result<MultipartForm> Run() {
    // Treating the body as if it began with a line break lets the first delimiter be found
    // like every later one, whether or not a preamble comes before it.
    in_.Prepend("\r\n");
    bool last = false;
    if (base::Error err = skipTo(nullptr, last)) {
      return err.Message() == "multipart: unexpected end of body"
                 ? malformed("no opening boundary found")
                 : err;
    }
    for (std::size_t parts = 0; !last; ++parts) {
      if (parts == kMaxParts) return malformed("too many parts (more than 10000)");
      if (base::Error err = part(last)) return err;
    }
    return std::move(form_);
  }

 private:
  // Moves past the next delimiter, handing the bytes before it to `out` (or dropping
  // them); `last` tells whether it was the closing delimiter.
  base::Error skipTo(sink* out, bool& last) {
    std::size_t from = 0;
    // Blanks already seen after a delimiter at the window's start: each byte after a
    // boundary is looked at once, however many blanks pad it.
    std::size_t blanksSeen = 0;
    for (;;) {
      std::string_view win = in_.Window();
      std::size_t at = win.find(delimiter_, from);
      if (at != std::string_view::npos) {
        // What follows the boundary decides: "--" closes, blanks up to a line end delimit,
        // anything else makes it content.
        std::string_view rest = win.substr(at + delimiter_.size());
        std::size_t i = at == 0 ? blanksSeen : 0;
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
        std::size_t lineEnd = 0;
        if (rest.starts_with("--")) {
          if (base::Error err = emit(out, win.substr(0, at))) return err;
          in_.Consume(at + delimiter_.size() + 2);
          last = true;
          return {};
        }
        if (i < rest.size() && rest[i] == '\n') lineEnd = i + 1;
        if (i + 1 < rest.size() && rest[i] == '\r' && rest[i + 1] == '\n') lineEnd = i + 2;
        if (lineEnd > 0) {
          if (base::Error err = emit(out, win.substr(0, at))) return err;
          in_.Consume(at + delimiter_.size() + lineEnd);
          last = false;
          return {};
        }
        bool undecided =
            rest == "-" || i == rest.size() || (rest[i] == '\r' && i + 1 == rest.size());
        if (undecided) {
          if (in_.Eof()) return malformed("unexpected end of body");
          // Read on and look again from the boundary, past the blanks already seen.
          if (base::Error err = fill(out, win, at)) return err;
          blanksSeen = i;
          from = 0;
          continue;
        }
        if (rest[i] == '\r') return malformed("malformed boundary line");
        blanksSeen = 0;
        from = at + 1;
        continue;
      }
      if (in_.Eof()) return malformed("unexpected end of body");
      // Keep the tail that could still begin a delimiter.
      std::size_t keep = std::min(win.size(), delimiter_.size() - 1);
      if (base::Error err = fill(out, win, win.size() - keep)) return err;
      from = 0;
    }
  }

  // Hands the first `safe` bytes of the window to `out`, then reads more.
  base::Error fill(sink* out, std::string_view win, std::size_t safe) {
    if (base::Error err = emit(out, win.substr(0, safe))) return err;
    in_.Consume(safe);
    return in_.Fill();
  }

  base::Error emit(sink* out, std::string_view data) {
    if (out == nullptr || data.empty()) return {};
    return out->Append(data);
  }

  // Reads the header lines of a part, up to the empty line.
  base::Error headers(HeaderMap& header) {
    std::size_t used = 0;
    std::vector<HeaderMap::Field> fields;
    for (;;) {
      std::string_view win = in_.Window();
      std::size_t nl = win.find('\n');
      if (nl == std::string_view::npos) {
        if (win.size() + used > kMaxPartHeader) return malformed("part header too large");
        if (in_.Eof()) return malformed("unexpected end of body in part header");
        if (base::Error err = in_.Fill()) return err;
        continue;
      }
      used += nl + 1;
      if (used > kMaxPartHeader) return malformed("part header too large");
      std::string_view line = win.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::string text(line);
      in_.Consume(nl + 1);
      if (text.empty()) break;
      if (text.front() == ' ' || text.front() == '\t') {
        if (fields.empty()) return malformed("malformed part header line " + text::Quote(text));
        // A folded line continues the previous field.
        fields.back().second += " " + std::string(detail::TrimSpace(text));
        continue;
      }
      std::size_t colon = text.find(':');
      std::string_view name = std::string_view(text).substr(0, colon);
      if (colon == std::string::npos || !detail::IsToken(name)) {
        return malformed("malformed part header line " + text::Quote(text));
      }
      fields.emplace_back(std::string(name),
                          std::string(detail::TrimSpace(std::string_view(text).substr(colon + 1))));
    }
    for (const auto& [name, value] : fields) header.Add(name, value);
    if (used > valueBudget_) return malformed("message too large");
    valueBudget_ -= used;
    return {};
  }

  base::Error part(bool& last) {
    UploadedFile file;
    if (base::Error err = headers(file.Header)) return err;
    auto disposition = parseHeaderValue(file.Header.Get("Content-Disposition"));
    const std::string* name =
        disposition && disposition->Type == "form-data" ? disposition->Param("name") : nullptr;
    bool named = name != nullptr && !name->empty();
    const std::string* filename = named ? disposition->Param("filename") : nullptr;
    bool isFile = filename != nullptr && !filename->empty();
    if (!named) {
      // Parts that name no form field carry nothing a form can use.
      return skipTo(nullptr, last);
    }
    sink out(isFile, fileBudget_, valueBudget_);
    if (base::Error err = skipTo(&out, last)) return err;
    if (isFile) {
      file.FieldName = *name;
      file.Filename = *filename;
      if (base::Error err = out.Finish(file)) return err;
      form_.Files.push_back(std::move(file));
    } else {
      form_.Value.Add(*name, out.TakeValue());
    }
    return {};
  }

  scanner in_;
  std::string delimiter_;
  std::uint64_t fileBudget_;
  std::uint64_t valueBudget_;
  MultipartForm form_;
};

}  // namespace

base::Result<std::string> MultipartBoundary(std::string_view contentType) {
  auto type = parseHeaderValue(contentType);
  if (!type || type->Type != "multipart/form-data") {
    return base::Error("request Content-Type isn't multipart/form-data");
  }
  const std::string* boundary = type->Param("boundary");
  if (boundary == nullptr || boundary->empty()) {
    return base::Error("no multipart boundary param in Content-Type");
  }
  if (boundary->size() > 70) return malformed("boundary longer than 70 characters");
  return *boundary;
}

base::Result<MultipartForm> ParseMultipart(Body& body, std::string_view boundary,
                                           std::uint64_t maxMemory) {
  return parser(body, boundary, maxMemory).Run();
}

base::Error Request::ParseMultipartForm(std::uint64_t maxMemory) {
  if (multipartError_) return *multipartError_;
  auto boundary = MultipartBoundary(header_.Get("Content-Type"));
  if (!boundary) {
    multipartError_ = boundary.error();
    return *multipartError_;
  }
  (void)ParseForm();
  auto form = ParseMultipart(body_, *boundary, maxMemory);
  if (!form) {
    multipartError_ = form.error();
    return *multipartError_;
  }
  multipartError_.emplace();
  multipart_ = std::make_unique<MultipartForm>(std::move(*form));
  postForm_.Merge(multipart_->Value);
  form_.reset();
  return {};
}

bool Request::MultipartOutOfSpace() const {
  return multipartError_ && *multipartError_ && detail::IsOutOfSpace(multipartError_->Code());
}

base::Result<UploadedFile> Request::FormFile(std::string_view field) {
  if (!multipart_) {
    if (base::Error err = ParseMultipartForm(32 << 20)) return err;
  }
  const UploadedFile* file = multipart_->File(field);
  if (file == nullptr) return base::Error("http: no such file");
  return *file;
}

}  // namespace http
