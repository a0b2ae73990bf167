// Lexer and parser: template text to trees. Every failure becomes one error value
// "template: <name>:<line>: <what>"; inside this file a failure unwinds with
// ParseFailure, caught at the single entry point.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "lib/text/text.h"
#include "lib/tmpl/detail/ast.h"

namespace tmpl::detail {

// Turns template text into trees in two passes. ParseTrees builds a Parser, whose Run first has
// the Lexer cut the whole source into tokens and then walks them by recursive descent: parseList
// handles text and actions, while parsePipeline, parseCommand and parseOperand handle what stands
// inside the braces. Tokens are views into one source string that the trees share. The current
// tree and the variables in scope are parser state, which nested bodies swap out and put back.
// Function names resolve during parsing, first against the caller's list and then against the
// table here.
bool LookupFunc(std::string_view name, Func& out) {
  static constexpr std::pair<std::string_view, Func> kFuncs[] = {
      {"and", Func::And},
      {"or", Func::Or},
      {"not", Func::Not},
      {"len", Func::Len},
      {"index", Func::Index},
      {"eq", Func::Eq},
      {"ne", Func::Ne},
      {"lt", Func::Lt},
      {"le", Func::Le},
      {"gt", Func::Gt},
      {"ge", Func::Ge},
      {"print", Func::Print},
      {"printf", Func::Printf},
      {"println", Func::Println},
      {"html", Func::Html},
      {"js", Func::Js},
      {"urlquery", Func::Urlquery},
  };
  for (const auto& [n, f] : kFuncs)
    if (n == name) {
      out = f;
      return true;
    }
  return false;
}

namespace {

// Holds the bare message and its line. The lexer and the literal helpers do not know the template
// name, so ParseTrees adds it.
struct ParseFailure {
  int line;
  std::string message;
};

enum class Tok : std::uint8_t {
  Text,
  Left,
  Right,
  Ident,
  Field,
  Variable,
  Dot,
  String,
  RawString,
  Char,
  Number,
  LParen,
  RParen,
  Pipe,
  Declare,
  Assign,
  Comma,
  Eof
};

// The text is a view into the source, so a token is usable only while that string lives. Columns
// start at 1 and count bytes, not characters.
struct Token {
  Tok kind;
  std::string_view text;
  int line;
  int col;
  bool spaceBefore = false;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as letters, which keeps multi-byte UTF-8 names whole without decoding
// them. The cast matters where char is signed, as such bytes would be negative there.
bool isAlnum(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Delimiter tokens may include a trim marker in their text and Eof has none at all, so messages
// use fixed spellings for these three.
std::string_view describe(const Token& t) {
  switch (t.kind) {
    case Tok::Eof:
      return "EOF";
    case Tok::Right:
      return "}}";
    case Tok::Left:
      return "{{";
    default:
      return t.text;
  }
}

// Run alternates between plain text, up to the next opening braces, and lexAction, which reads one
// action to its end. An instance serves a single Run, because the token list is moved out at the
// end.
class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  std::vector<Token> Run() {
    bool trimNext = false;
    while (true) {
      std::size_t open = src_.find("{{", pos_);
      std::size_t end = open == std::string_view::npos ? src_.size() : open;
      std::size_t start = pos_;
      if (trimNext)
        while (start < end && isSpace(src_[start])) ++start;
      // The dash is a trim marker only when a blank follows it, so {{-3}} still holds the number
      // -3.
      bool trimLeft = open != std::string_view::npos && src_.compare(open, 3, "{{-") == 0 &&
                      open + 3 < src_.size() && isSpace(src_[open + 3]);
      std::size_t stop = end;
      if (trimLeft)
        while (stop > start && isSpace(src_[stop - 1])) --stop;
      // Trimmed blanks are passed first, so that their newlines are counted and the text token
      // gets the line of its first kept character.
      advanceTo(start);
      // Text that was trimmed away entirely yields no token.
      if (stop > start) push(Tok::Text, start, stop);
      advanceTo(end);
      if (open == std::string_view::npos) break;
      pos_ = open + (trimLeft ? 3 : 2);
      // A comment follows the trim marker after exactly one blank.
      if (trimLeft && src_.compare(pos_ + 1, 2, "/*") == 0) ++pos_;
      trimNext = lexAction(open);
    }
    // The closing Eof means the list is never empty, which peek and next in the parser rely on.
    tokens_.push_back({Tok::Eof, {}, line_, col(), false});
    return std::move(tokens_);
  }

 private:
  [[noreturn]] void fail(std::string message) { throw ParseFailure{line_, std::move(message)}; }

  int col() const { return static_cast<int>(pos_ - lineStart_) + 1; }

  // Moves forward while counting newlines, so that line_ and lineStart_ stay in step with pos_.
  // Changing pos_ directly skips the count and suits only characters that are not newlines.
  void advanceTo(std::size_t to) {
    for (; pos_ < to; ++pos_)
      if (src_[pos_] == '\n') {
        ++line_;
        lineStart_ = pos_ + 1;
      }
  }

  void push(Tok kind, std::size_t from, std::size_t to, bool space = false) {
    // The token's line is the one it starts on.
    int line = line_, c = static_cast<int>(from - lineStart_) + 1;
    tokens_.push_back({kind, src_.substr(from, to - from), line, c, space});
  }

  // Returns whether the action ended with a trim marker.
  bool lexAction(std::size_t open) {
    if (src_.compare(pos_, 2, "/*") == 0) return lexComment();
    push(Tok::Left, open, pos_);
    int depth = 0;
    bool space = false;
    while (true) {
      if (pos_ >= src_.size()) fail("unclosed action");
      char c = src_[pos_];
      if (isSpace(c)) {
        std::size_t s = pos_;
        while (s < src_.size() && isSpace(src_[s])) ++s;
        // A closing trim marker needs a blank before it, so it is looked for right after a run of
        // blanks, before the dash can be taken for the start of a token.
        if (src_.compare(s, 3, "-}}") == 0) {
          advanceTo(s);
          if (depth > 0) fail("unclosed left paren");
          push(Tok::Right, s, s + 3);
          pos_ = s + 3;
          return true;
        }
        advanceTo(s);
        // Kept for the next token: by this flag the parser tells the chain .A.B from the two
        // operands .A .B.
        space = true;
        continue;
      }
      if (src_.compare(pos_, 2, "}}") == 0) {
        if (depth > 0) fail("unclosed left paren");
        push(Tok::Right, pos_, pos_ + 2);
        pos_ += 2;
        return false;
      }
      std::size_t s = pos_;
      Tok kind;
      if (c == '|') {
        kind = Tok::Pipe, ++pos_;
      } else if (c == '(') {
        kind = Tok::LParen, ++pos_, ++depth;
      } else if (c == ')') {
        // Parentheses are balanced while lexing, so a stray one fails before parsing starts: (1))
        // takes depth to -1.
        if (--depth < 0) fail("unexpected right paren");
        kind = Tok::RParen, ++pos_;
      } else if (c == ':' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '=') {
        kind = Tok::Declare, pos_ += 2;
      } else if (c == '=') {
        kind = Tok::Assign, ++pos_;
      } else if (c == ',') {
        kind = Tok::Comma, ++pos_;
      } else if (c == '"') {
        kind = Tok::String;
        lexQuote('"', "unterminated quoted string");
      } else if (c == '\'') {
        kind = Tok::Char;
        lexQuote('\'', "unterminated character constant");
      } else if (c == '`') {
        kind = Tok::RawString;
        std::size_t e = src_.find('`', pos_ + 1);
        if (e == std::string_view::npos) fail("unterminated raw quoted string");
        advanceTo(e + 1);
      } else if (c == '$') {
        kind = Tok::Variable, ++pos_;
        while (pos_ < src_.size() && isAlnum(src_[pos_])) ++pos_;
      } else if (c == '.' && pos_ + 1 < src_.size() && isDigit(src_[pos_ + 1])) {
        // This case must come before the plain dot, so that .5 is a number while .x5 is a field.
        kind = Tok::Number;
        lexNumber();
      } else if (c == '.') {
        ++pos_;
        kind = Tok::Dot;
        if (pos_ < src_.size() && isAlnum(src_[pos_])) {
          kind = Tok::Field;
          while (pos_ < src_.size() && isAlnum(src_[pos_])) ++pos_;
        }
      } else if (isDigit(c) || ((c == '+' || c == '-') && pos_ + 1 < src_.size() &&
                                (isDigit(src_[pos_ + 1]) || src_[pos_ + 1] == '.'))) {
        kind = Tok::Number;
        lexNumber();
      } else if (isAlnum(c)) {
        kind = Tok::Ident;
        while (pos_ < src_.size() && isAlnum(src_[pos_])) ++pos_;
      } else {
        // Non-ASCII bytes were already taken as letters, so only ASCII characters get here. A
        // percent sign is reported as U+0025.
        std::size_t p = pos_;
        char32_t r = text::NextRune(src_, p);
        fail(fmt::format("unrecognized character in action: U+{:04X}", static_cast<unsigned>(r)));
      }
      push(kind, s, pos_, space);
      space = false;
    }
  }

  // Finds the end of the literal without decoding it. The character after a backslash is skipped,
  // so an escaped quote does not close the literal; whether the escape is valid is left to
  // unquote. A newline is refused, which is why pos_ can move here without the line count.
  void lexQuote(char quote, const char* unterminated) {
    ++pos_;
    while (true) {
      if (pos_ >= src_.size() || src_[pos_] == '\n') fail(unterminated);
      char c = src_[pos_++];
      if (c == '\\') {
        if (pos_ >= src_.size() || src_[pos_] == '\n') fail(unterminated);
        ++pos_;
      } else if (c == quote) {
        return;
      }
    }
  }

  // Takes in more than valid numbers: letters, digits, underscores, dots, and a sign after e or p.
  // So 1.5e-3 comes out whole, and 12abc is one token that parseNumber rejects.
  void lexNumber() {
    if (src_[pos_] == '+' || src_[pos_] == '-') ++pos_;
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (isAlnum(c) || c == '.') {
        ++pos_;
      } else if ((c == '+' || c == '-') && (src_[pos_ - 1] == 'e' || src_[pos_ - 1] == 'E' ||
                                            src_[pos_ - 1] == 'p' || src_[pos_ - 1] == 'P')) {
        ++pos_;
      } else {
        break;
      }
    }
  }

  bool lexComment() {
    std::size_t e = src_.find("*/", pos_ + 2);
    if (e == std::string_view::npos) fail("unclosed comment");
    advanceTo(e + 2);
    std::size_t s = pos_;
    bool trim = false;
    std::size_t t = s;
    while (t < src_.size() && isSpace(src_[t])) ++t;
    // Only two endings are accepted: closing braces right after the comment, or blanks and then a
    // trim marker. A blank before plain closing braces is an error.
    if (t > s && src_.compare(t, 3, "-}}") == 0) {
      trim = true;
      advanceTo(t + 3);
    } else if (src_.compare(s, 2, "}}") == 0) {
      pos_ = s + 2;
    } else {
      fail("comment ends before closing delimiter");
    }
    return trim;
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  std::size_t lineStart_ = 0;
  int line_ = 1;
  std::vector<Token> tokens_;
};

// Go-style escapes of interpreted string and character literals.
std::string unquote(std::string_view body, int line) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= body.size()) throw ParseFailure{line, "invalid syntax"};
    char e = body[i];
    // Reads n digits after position i and leaves i on the last one, so the loop's own step moves
    // on to the next character. For \x41 this gives 4 * 16 + 1 = 65.
    auto hex = [&](std::size_t n) {
      std::uint32_t v = 0;
      for (std::size_t k = 1; k <= n; ++k) {
        if (i + k >= body.size()) throw ParseFailure{line, "invalid syntax"};
        char h = body[i + k];
        int d = isDigit(h)               ? h - '0'
                : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                         : -1;
        if (d < 0) throw ParseFailure{line, "invalid syntax"};
        v = v * 16 + static_cast<std::uint32_t>(d);
      }
      i += n;
      return v;
    };
    switch (e) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
      case '\'':
      case '"':
        out.push_back(e);
        break;
      case 'x':
        out.push_back(static_cast<char>(hex(2)));
        break;
      case 'u':
      case 'U': {
        std::uint32_t r = hex(e == 'u' ? 4 : 8);
        // Surrogates and values above the last code point are not characters, so they are refused.
        if (r > 0x10FFFF || (r >= 0xD800 && r < 0xE000)) throw ParseFailure{line, "invalid syntax"};
        text::AppendRune(out, r);
        break;
      }
      default:
        // Octal escapes take exactly three digits, with e as the first: \101 gives 1 * 64 + 0 * 8
        // + 1 = 65. Three digits can reach 511, hence the check against 255 before the value is
        // cut to a byte.
        if (e >= '0' && e <= '7' && i + 2 < body.size()) {
          unsigned v = 0;
          for (int k = 0; k < 3; ++k) {
            char o = body[i + k];
            if (o < '0' || o > '7') throw ParseFailure{line, "invalid syntax"};
            v = v * 8 + static_cast<unsigned>(o - '0');
          }
          if (v > 255) throw ParseFailure{line, "invalid syntax"};
          out.push_back(static_cast<char>(v));
          i += 2;
          break;
        }
        throw ParseFailure{line, "invalid syntax"};
    }
  }
  return out;
}

Value parseNumber(std::string_view t, int line) {
  auto bad = [&] { return ParseFailure{line, fmt::format("bad number syntax: \"{}\"", t)}; };
  std::string s;
  // Underscores are dropped wherever they stand, so 1_000 reads as 1000.
  for (char c : t)
    if (c != '_') s.push_back(c);
  bool negative = !s.empty() && s[0] == '-';
  std::size_t p = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  int base = 10;
  // A leading zero sets the base: 0x1F is 31 and 010 is 8. A lone 0 is too short for this test and
  // stays decimal, and 08 fails later because 8 is no octal digit.
  if (s.size() > p + 1 && s[p] == '0') {
    char b = s[p + 1];
    if (b == 'x' || b == 'X')
      base = 16, p += 2;
    else if (b == 'b' || b == 'B')
      base = 2, p += 2;
    else if (b == 'o' || b == 'O')
      base = 8, p += 2;
    else if (isDigit(b))
      base = 8, p += 1;
  }
  std::string_view digits = std::string_view(s).substr(p);
  if (digits.empty()) throw bad();
  // Only decimal text can be a float. In hexadecimal e is a digit, so 0x1e is the integer 30.
  bool isFloat = base == 10 && digits.find_first_of(".eE") != std::string_view::npos;
  if (isFloat) {
    double f;
    // from_chars accepts a leading minus but no plus, so a plus is stepped over. The whole text
    // must be used up, or the number is bad.
    auto [ptr, ec] = std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), s.data() + s.size(), f);
    if (ec != std::errc() || ptr != s.data() + s.size()) throw bad();
    return Access::Float(f);
  }
  std::uint64_t u;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  if (ptr != digits.data() + digits.size()) throw bad();
  if (ec != std::errc()) throw bad();
  if (negative) {
    // The magnitude may be one above INT64_MAX, which is the lowest signed value. Negating as 0 -
    // u in unsigned arithmetic reaches that value without signed overflow.
    if (u > static_cast<std::uint64_t>(INT64_MAX) + 1) throw bad();
    return Access::Int(static_cast<std::int64_t>(0 - u));
  }
  if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Access::Int(static_cast<std::int64_t>(u));
  // Values too large for a signed integer stay unsigned: 9223372036854775808 is the first to end
  // up here.
  return Access::Uint(u);
}

// Tells the caller what stopped parseList. After End the closing braces are consumed too; after
// Else they are not, since an if or with may follow the word.
enum class End { Eof, End, Else };

class Parser {
 public:
  // The function list is held by reference, so it must outlive the parser.
  Parser(std::string name, std::string parseName, std::shared_ptr<const std::string> source,
         const std::vector<std::string>& functions)
      : name_(std::move(name)),
        parseName_(std::move(parseName)),
        source_(std::move(source)),
        functions_(functions) {}

  std::vector<std::unique_ptr<Tree>> Run() {
    tokens_ = Lexer(*source_).Run();
    auto main = newTree(name_);
    Tree* saved = tree_;
    tree_ = main.get();
    vars_ = {"$"};
    End e = parseList(main->root, true);
    if (e != End::Eof)
      fail(last_, fmt::format("unexpected {{{{{}}}}}", e == End::End ? "end" : "else"));
    tree_ = saved;
    // The main tree goes first though it is finished last. The others keep the order in which
    // their bodies end, so a block inside a define comes before that define.
    trees_.insert(trees_.begin(), std::move(main));
    return std::move(trees_);
  }

 private:
  [[noreturn]] void fail(const Token& at, std::string message) {
    throw ParseFailure{at.line, std::move(message)};
  }

  // Each tree shares ownership of the source, because spanText returns views into it rather than
  // copies.
  std::unique_ptr<Tree> newTree(std::string name) {
    auto t = std::make_unique<Tree>();
    t->name = std::move(name);
    t->parseName = parseName_;
    t->source = source_;
    return t;
  }

  // Looking past the end gives the final Eof token, so callers need no bounds check.
  const Token& peek(std::size_t ahead = 0) const {
    std::size_t i = std::min(i_ + ahead, tokens_.size() - 1);
    return tokens_[i];
  }
  // Stays on Eof once it is reached. The copy in last_ lets a caller report where parseList
  // stopped. The returned reference holds across later calls, as the token list does not change
  // after lexing.
  const Token& next() {
    const Token& t = tokens_[i_];
    last_ = t;
    if (i_ + 1 < tokens_.size()) ++i_;
    return t;
  }
  bool isIdent(const Token& t, std::string_view word) const {
    return t.kind == Tok::Ident && t.text == word;
  }
  void expect(Tok kind, std::string_view context) {
    const Token& t = next();
    if (t.kind != kind) fail(t, fmt::format("unexpected \"{}\" in {}", describe(t), context));
  }

  // Numbers are counted per tree, so tree_ must already be the tree that owns the node.
  int slot() { return tree_->slots++; }

  // Bounds the recursion of the parser (and of the evaluator that walks the result).
  struct Nest {
    Parser& p;
    Nest(Parser& parser, const Token& at) : p(parser) {
      // The count rises before the test, so level 100 still passes and level 101 fails. Control
      // actions and parenthesized pipelines share the one limit.
      if (++p.depth_ > kMaxNesting) p.fail(at, "nesting too deep");
    }
    ~Nest() { --p.depth_; }
  };
  static constexpr int kMaxNesting = 100;

  End parseList(NodeList& out, bool top) {
    while (true) {
      const Token& t = next();
      if (t.kind == Tok::Eof) return End::Eof;
      if (t.kind == Tok::Text) {
        Node n{NodeKind::Text, t.line, t.col};
        n.text = std::string(t.text);
        n.slot = slot();
        // Blank text becomes a node but leaves this flag alone, as a define does.
        if (t.text.find_first_not_of(" \t\r\n") != std::string_view::npos) tree_->empty = false;
        out.push_back(std::move(n));
        continue;
      }
      // t is "{{"
      const Token& k = peek();
      if (isIdent(k, "end")) {
        next();
        expect(Tok::Right, "end");
        return End::End;
      }
      if (isIdent(k, "else")) {
        next();
        return End::Else;
      }
      if (isIdent(k, "define")) {
        // Defines are accepted only in the main list, not inside a control action, a block or
        // another define.
        if (!top) fail(k, "unexpected <define> in command");
        next();
        parseDefine();
        continue;
      }
      tree_->empty = false;
      if (isIdent(k, "if")) {
        next();
        out.push_back(parseControl(NodeKind::If, "if", t));
      } else if (isIdent(k, "range")) {
        next();
        out.push_back(parseControl(NodeKind::Range, "range", t));
      } else if (isIdent(k, "with")) {
        next();
        out.push_back(parseControl(NodeKind::With, "with", t));
      } else if (isIdent(k, "template") || isIdent(k, "block")) {
        bool block = k.text == "block";
        next();
        out.push_back(parseTemplate(block, t));
      } else if (isIdent(k, "break") || isIdent(k, "continue")) {
        Token kw = next();
        // The depth counts the range bodies around this point, so a break with no loop to leave is
        // refused while parsing.
        if (rangeDepth_ == 0) fail(kw, fmt::format("{{{{{}}}}} outside {{{{range}}}}", kw.text));
        expect(Tok::Right, kw.text);
        out.push_back(
            Node{kw.text == "break" ? NodeKind::Break : NodeKind::Continue, kw.line, kw.col});
      } else {
        Node n{NodeKind::Action, t.line, t.col};
        std::size_t start = i_;
        n.pipe = parsePipeline("command", false);
        // Taken before the closing braces are consumed, so the span covers the pipeline alone.
        n.source = spanText(start, i_);
        expect(Tok::Right, "command");
        n.slot = slot();
        n.field = loneField(*n.pipe);
        out.push_back(std::move(n));
      }
    }
  }

  // The field when the pipeline is nothing but one field of dot, as in {{.Name}}.
  static const FieldName* loneField(const Pipeline& p) {
    if (p.cmds.size() != 1 || !p.decl.empty()) return nullptr;
    const Command& c = p.cmds[0];
    if (c.args.size() != 1 || c.args[0].kind != ArgKind::Field || c.args[0].fields.size() != 1)
      return nullptr;
    // The pointer leads into the heap-allocated pipeline, so it stays good when the node that owns
    // the pipeline is moved into its list.
    return &c.args[0].fields[0];
  }

  std::string_view spanText(std::size_t from, std::size_t to) const {
    if (to <= from) return {};
    // Runs from the first token's start to the last one's end, so the blanks between them are kept
    // as written.
    const char* b = tokens_[from].text.data();
    const char* e = tokens_[to - 1].text.data() + tokens_[to - 1].text.size();
    return std::string_view(b, static_cast<std::size_t>(e - b));
  }

  std::string parseName(std::string_view context) {
    const Token& t = next();
    if (t.kind == Tok::String) return unquote(t.text.substr(1, t.text.size() - 2), t.line);
    if (t.kind == Tok::RawString) return std::string(t.text.substr(1, t.text.size() - 2));
    fail(t, fmt::format("unexpected \"{}\" in {} clause", describe(t), context));
  }

  void parseDefine() {
    std::string name = parseName("define");
    expect(Tok::Right, "define clause");
    auto tree = newTree(std::move(name));
    Tree* saved = tree_;
    // The body starts with only $ in scope and cannot see variables of the surrounding template.
    // The old names come back once its {{end}} has been read.
    auto savedVars = std::exchange(vars_, {"$"});
    tree_ = tree.get();
    End e = parseList(tree->root, false);
    if (e == End::Eof) fail(last_, "unexpected EOF");
    if (e == End::Else) fail(last_, "unexpected {{else}}");
    tree_ = saved;
    vars_ = std::move(savedVars);
    trees_.push_back(std::move(tree));
  }

  Node parseTemplate(bool block, const Token& open) {
    Node n{NodeKind::Template, open.line, open.col};
    std::string name = parseName(block ? "block" : "template");
    if (peek().kind != Tok::Right) n.pipe = parsePipeline(block ? "block" : "template", false);
    expect(Tok::Right, block ? "block clause" : "template clause");
    n.text = name;
    // The slot is taken before tree_ changes, so it belongs to the calling tree and not to the
    // block's body.
    n.slot = slot();
    // A block is both a call and a definition: the returned node invokes the name, and the body
    // becomes a tree of its own under the same name.
    if (block) {
      auto tree = newTree(std::move(name));
      Tree* saved = tree_;
      auto savedVars = std::exchange(vars_, {"$"});
      tree_ = tree.get();
      End e = parseList(tree->root, false);
      if (e == End::Eof) fail(last_, "unexpected EOF");
      if (e == End::Else) fail(last_, "unexpected {{else}}");
      tree_ = saved;
      vars_ = std::move(savedVars);
      trees_.push_back(std::move(tree));
    }
    return n;
  }

  // Handles if, range and with. Names declared in the pipeline or a branch live until vars_ is cut
  // back to the size it had on entry.
  Node parseControl(NodeKind kind, std::string_view word, const Token& open) {
    Nest nest(*this, open);
    Node n{kind, open.line, open.col};
    std::size_t scope = vars_.size();
    n.pipe = parsePipeline(word, kind == NodeKind::Range ? 2 : 1);
    expect(Tok::Right, word);
    if (kind == NodeKind::Range) ++rangeDepth_;
    End e = parseList(n.list, false);
    // Lowered before the else branch, which is not part of the loop: a break there needs an outer
    // range.
    if (kind == NodeKind::Range) --rangeDepth_;
    if (e == End::Eof) fail(last_, "unexpected EOF");
    if (e == End::Else) {
      const Token& k = peek();
      if ((kind == NodeKind::If && isIdent(k, "if")) ||
          (kind == NodeKind::With && isIdent(k, "with"))) {
        // "else if" is an if nested in the else branch, sharing the one {{end}}.
        Token kw = next();
        vars_.resize(scope);
        // The inner call consumes the shared {{end}}, so this level returns without looking for
        // its own. Each link of such a chain still counts as one nesting level.
        n.elseList.push_back(parseControl(kind, word, kw));
        vars_.resize(scope);
        return n;
      }
      expect(Tok::Right, "else");
      // Names from the pipeline and the first branch are dropped here, so the else branch cannot
      // use them.
      vars_.resize(scope);
      e = parseList(n.elseList, false);
      if (e == End::Eof) fail(last_, "unexpected EOF");
      if (e == End::Else) fail(last_, "expected end; found {{else}}");
    }
    vars_.resize(scope);
    return n;
  }

  // maxDecl: how many variables the pipeline may declare (0: none).
  std::unique_ptr<Pipeline> parsePipeline(std::string_view context, int maxDecl) {
    auto p = std::make_unique<Pipeline>();
    p->line = peek().line;
    if (peek().kind == Tok::Variable) {
      std::size_t ahead = 1;
      std::vector<Token> names{peek()};
      // Looks ahead without consuming, since a leading variable may be just an operand. For $i, $v
      // := the loop moves ahead from 1 to 3, where the operator stands; with no operator there,
      // parseCommand reads the variable as usual.
      while (peek(ahead).kind == Tok::Comma && peek(ahead + 1).kind == Tok::Variable) {
        names.push_back(peek(ahead + 1));
        ahead += 2;
      }
      Tok op = peek(ahead).kind;
      if (op == Tok::Declare || op == Tok::Assign) {
        // Two names need a maxDecl of 2, which range alone passes, and a third is refused
        // everywhere.
        if (names.size() > 1 && maxDecl < 2)
          fail(names[1], fmt::format("too many declarations in {}", context));
        if (names.size() > 2) fail(names[2], fmt::format("too many declarations in {}", context));
        // Consumes the names, the commas and the operator: ahead + 1 tokens, so 4 for $i, $v :=.
        for (std::size_t k = 0; k <= ahead; ++k) next();
        p->isAssign = op == Tok::Assign;
        for (const Token& v : names) {
          if (p->isAssign && !defined(v.text))
            fail(v, fmt::format("undefined variable \"{}\"", v.text));
          p->decl.emplace_back(v.text);
        }
      }
    }
    while (true) {
      p->cmds.push_back(parseCommand(context));
      if (peek().kind == Tok::Pipe) {
        next();
        continue;
      }
      break;
    }
    // New names enter the scope only after the commands are parsed, so in $x := $x the right side
    // means an earlier $x, or fails if there is none. An assignment adds no name.
    if (!p->isAssign)
      for (const std::string& v : p->decl) vars_.push_back(v);
    return p;
  }

  bool defined(std::string_view v) const {
    for (const std::string& name : vars_)
      if (name == v) return true;
    return false;
  }

  Command parseCommand(std::string_view context) {
    Command c;
    const Token& first = peek();
    c.line = first.line;
    c.col = first.col;
    std::size_t start = i_;
    while (true) {
      Tok k = peek().kind;
      if (k == Tok::Pipe || k == Tok::Right || k == Tok::RParen || k == Tok::Eof) break;
      c.args.push_back(parseOperand());
    }
    // Reached by empty braces and by a pipe with nothing after it.
    if (c.args.empty()) {
      const Token& t = peek();
      if (t.kind == Tok::Eof) fail(t, "unclosed action");
      fail(t, fmt::format("missing value for {}", context));
    }
    c.source = spanText(start, i_);
    // The list is filled only if every argument after the first is a constant: printf "%d" 3
    // stores two values, printf "%d" .N none. A nil argument also leaves it empty.
    if (c.args.size() > 1 && std::all_of(c.args.begin() + 1, c.args.end(), [](const Arg& a) {
          return a.kind == ArgKind::Constant;
        })) {
      for (auto it = c.args.begin() + 1; it != c.args.end(); ++it)
        c.constants.push_back(it->constant);
    }
    return c;
  }

  Arg parseOperand() {
    const Token& t = next();
    Arg a{};
    switch (t.kind) {
      case Tok::Ident:
        if (t.text == "true" || t.text == "false") {
          a.kind = ArgKind::Constant;
          a.constant = Access::Bool(t.text == "true");
        } else if (t.text == "nil") {
          a.kind = ArgKind::Nil;
        } else {
          a.kind = ArgKind::Function;
          // The caller's functions win over built-in ones of the same name. The words true, false
          // and nil were handled above and cannot be replaced.
          if (std::find(functions_.begin(), functions_.end(), t.text) != functions_.end()) {
            a.func = Func::Call;
            a.funcName = std::string(t.text);
          } else if (!LookupFunc(t.text, a.func)) {
            fail(t, fmt::format("function \"{}\" not defined", t.text));
          }
        }
        break;
      case Tok::Dot:
        a.kind = ArgKind::Dot;
        break;
      case Tok::Field:
        a.kind = ArgKind::Field;
        a.fields.emplace_back(std::string(t.text.substr(1)));
        break;
      case Tok::Variable:
        if (!defined(t.text)) fail(t, fmt::format("undefined variable \"{}\"", t.text));
        a.kind = ArgKind::Variable;
        a.variable = std::string(t.text);
        break;
      case Tok::String:
        a.kind = ArgKind::Constant;
        // The string sits on the heap, so its address stays the same when the operand is moved
        // into its command.
        a.literal = std::make_unique<const std::string>(
            unquote(t.text.substr(1, t.text.size() - 2), t.line));
        a.constant = Access::Text(*a.literal);
        break;
      case Tok::RawString:
        a.kind = ArgKind::Constant;
        a.literal = std::make_unique<const std::string>(t.text.substr(1, t.text.size() - 2));
        a.constant = Access::Text(*a.literal);
        break;
      case Tok::Char: {
        std::string s = unquote(t.text.substr(1, t.text.size() - 2), t.line);
        std::size_t p = 0;
        char32_t r = s.empty() ? 0 : text::NextRune(s, p);
        // The literal must hold exactly one character: 'a' becomes the integer 97, while 'ab'
        // fails because NextRune stops before the end.
        if (s.empty() || p != s.size())
          fail(t, fmt::format("malformed character constant: {}", t.text));
        a.kind = ArgKind::Constant;
        a.constant = Access::Int(static_cast<std::int64_t>(r));
        break;
      }
      case Tok::Number:
        a.kind = ArgKind::Constant;
        a.constant = parseNumber(t.text, t.line);
        break;
      case Tok::LParen: {
        Nest nest(*this, t);
        a.kind = ArgKind::Pipe;
        a.pipe = parsePipeline("parenthesized pipeline", 0);
        expect(Tok::RParen, "parenthesized pipeline");
        break;
      }
      default:
        fail(t, fmt::format("unexpected \"{}\" in operand", describe(t)));
    }
    // Fields that follow without a blank extend this operand, so $x.A.B is a single argument with
    // two fields.
    while (peek().kind == Tok::Field && !peek().spaceBefore) {
      const Token& f = next();
      // Constants, nil and function names cannot take a field, so "x".A is refused.
      if (a.kind != ArgKind::Field && a.kind != ArgKind::Variable && a.kind != ArgKind::Pipe &&
          a.kind != ArgKind::Dot)
        fail(f, fmt::format("unexpected . after term \"{}\"", t.text));
      if (a.kind == ArgKind::Dot) a.kind = ArgKind::Field;
      a.fields.emplace_back(std::string(f.text.substr(1)));
    }
    return a;
  }

  std::string name_;
  std::string parseName_;
  std::shared_ptr<const std::string> source_;
  const std::vector<std::string>& functions_;
  std::vector<Token> tokens_;
  std::size_t i_ = 0;
  Token last_{Tok::Eof, {}, 1, 1};
  Tree* tree_ = nullptr;
  std::vector<std::unique_ptr<Tree>> trees_;
  // Used as a stack of names, with later declarations at the end. Declaring a name twice adds a
  // second entry.
  std::vector<std::string> vars_;
  int rangeDepth_ = 0;
  int depth_ = 0;
};

}  // namespace

base::Result<std::vector<std::unique_ptr<Tree>>> ParseTrees(
    std::string name, std::string parseName, std::string text,
    const std::vector<std::string>& functions) {
  auto source = std::make_shared<const std::string>(std::move(text));
  // Copied because parseName is moved into the parser before the handler needs it.
  std::string label = parseName;
  try {
    return Parser(std::move(name), std::move(parseName), std::move(source), functions).Run();
  } catch (const ParseFailure& f) {
    return base::Error(fmt::format("template: {}:{}: {}", label, f.line, f.message));
  }
}

}  // namespace tmpl::detail
