// The parsed form of a template: text and actions, pipelines of commands, and the
// control structures. Shared by the parser, the escaper and the evaluator.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/tmpl/tmpl.h"

namespace tmpl::detail {

// The built-in functions, by the name templates call them.
enum class Func : std::uint8_t {
  And,
  Or,
  Not,
  Len,
  Index,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Print,
  Printf,
  Println,
  Html,
  Js,
  Urlquery,
  Call  // a function given to the run, by its name
};
// The function called `name`, or false.
bool LookupFunc(std::string_view name, Func& out);

struct Pipeline;

enum class ArgKind : std::uint8_t {
  Dot,       // .
  Nil,       // nil
  Constant,  // true, 4, 1.5, "text"
  Field,     // .A.B: fields of dot
  Variable,  // $x.A.B: a variable and fields of it
  Pipe,      // (pipeline).A.B
  Function,  // printf
};

struct Member;

// A field name in a chain, with the member it last resolved to: a page walks the same
// record type row after row, so the name is looked up once per type, not once per row.
struct FieldName {
  std::string name;
  mutable std::atomic<const Member*> last{nullptr};

  explicit FieldName(std::string n) : name(std::move(n)) {}
  FieldName(FieldName&& o) noexcept : name(std::move(o.name)), last(o.last.load()) {}
};

struct Arg {
  ArgKind kind;
  Value constant;  // a text constant views `literal`
  std::unique_ptr<const std::string> literal;
  std::string variable;           // with its "$"
  std::vector<FieldName> fields;  // the chain after the operand
  std::unique_ptr<Pipeline> pipe;
  Func func{};
  std::string funcName;  // Func::Call
};

struct Command {
  std::vector<Arg> args;
  // The arguments after the first when all are constants (`.HasClass "1A"`), ready to pass.
  std::vector<Value> constants;
  std::string_view source;  // for error messages
  int line = 0;
  int col = 0;
};

struct Pipeline {
  std::vector<std::string> decl;  // variables declared (or assigned) by the pipeline
  bool isAssign = false;
  std::vector<Command> cmds;
  int line = 0;
};

enum class NodeKind : std::uint8_t { Text, Action, If, Range, With, Template, Break, Continue };

struct Node;
using NodeList = std::vector<Node>;

struct Node {
  NodeKind kind;
  int line = 0;
  int col = 0;
  std::string text;                // Text: the bytes; Template: the called name
  std::unique_ptr<Pipeline> pipe;  // Action, If, Range, With, Template (optional there)
  NodeList list;                   // If, Range, With
  NodeList elseList;
  int slot = -1;            // Text, Action, Template: where an escaped instance keeps its decision
  std::string_view source;  // Action: for error messages
  const FieldName* field = nullptr;  // Action: the field when the action is just {{.Field}}
};

// One named template.
struct Tree {
  std::string name;
  std::string parseName;  // what errors call the text it came from (file or set name)
  std::shared_ptr<const std::string> source;
  NodeList root;
  int slots = 0;
  bool empty = true;  // nothing but blanks and comments
};

// Parses `text`; the trees are the main one (named `name`) and every one it defines.
// `functions` names the functions runs are given, beside the built-in ones.
base::Result<std::vector<std::unique_ptr<Tree>>> ParseTrees(
    std::string name, std::string parseName, std::string text,
    const std::vector<std::string>& functions);

}  // namespace tmpl::detail
