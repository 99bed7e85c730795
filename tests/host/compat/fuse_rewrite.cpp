// The fused and unfused rewritings of a fragment program (fuse_rewrite.h).
#include "fuse_rewrite.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace fuse {
namespace {

// ---------------------------------------------------------------- tokens

enum class Kind { word, number, punct, directive, end };

// One lexed piece of text. line and column are 1-based and mark its first character; for a token
// brought in by a macro they are those of the macro's name, set in expand, so every error in an
// expansion points at the call.
struct Token {
  Kind kind;
  std::string text;
  int line, column;
  // Where the token stands in the program as written (offsets of its first
  // character and after its last): a token a macro's body brought in spans
  // the whole call of the macro, so that a site can be quoted as written,
  // R(...) and all.
  size_t from = 0, to = 0;
};

// Every parse error ends here: the message is prefixed with the token's place, as in "12:5:
// unknown name x", and thrown as Error, so no rewriting is returned for a program with any error
// in it.
[[noreturn]] void fail(const Token &at, const std::string &what) {
  throw Error(std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + what);
}

// The casts to unsigned char keep characters above 127 out of the negative range, where the
// <cctype> classifiers are undefined.
bool word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Longest first.
const char *const punctuators[] = {"<<=", ">>=", "++", "--", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||",
                                   "^^",  "+=",  "-=", "*=", "/=", "%=", "&=", "|=", "^="};

// Tokens of `text`; a line whose first character other than blanks is #
// is one directive token (with its continuation lines). Comments go.
std::vector<Token> lex(const std::string &text, int line = 1, int column = 1) {
  std::vector<Token> tokens;
  size_t i = 0;
  // True at the start and after every newline, false once any token other than a directive is
  // taken; blanks and comments leave it as it is, so a # after leading blanks still opens a
  // directive.
  bool lineStart = true;
  // Moves i forward by n characters, never past the end, counting one column per character and
  // starting a new line at column 1 after each newline.
  auto advance = [&](size_t n) {
    for (size_t k = 0; k < n && i < text.size(); k++, i++) {
      if (text[i] == '\n') {
        line++;
        column = 1;
        lineStart = true;
      } else {
        column++;
      }
    }
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n' || std::isspace(static_cast<unsigned char>(c))) {
      advance(1);
      continue;
    }
    // A line comment is consumed up to, not through, its newline, so that newline still passes the
    // blank case and sets lineStart for the next line.
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') advance(1);
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t close = text.find("*/", i + 2);
      if (close == std::string::npos) fail({Kind::punct, "/*", line, column}, "unterminated comment");
      advance(close + 2 - i);
      continue;
    }
    Token token{Kind::punct, "", line, column};
    const size_t from = i;
    // The directive runs to the first newline not preceded by a backslash, so a line ending in a
    // backslash and the line after it form one token; the final newline is left for the blank case
    // to set lineStart.
    if (c == '#' && lineStart) {
      token.kind = Kind::directive;
      size_t end = i;
      while (end < text.size() && !(text[end] == '\n' && text[end - 1] != '\\')) end++;
      token.text = text.substr(i, end - i);
      token.from = i;
      token.to = end;
      advance(end - i);
      tokens.push_back(token);
      continue;
    }
    // Any other token ends the chance of a directive on this line.
    lineStart = false;
    if (word_start(c)) {
      size_t end = i;
      while (end < text.size() && word_char(text[end])) end++;
      token.kind = Kind::word;
      advance(end - i);
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
      // Numbers start with a digit or with a dot followed by one, as .5. A leading 0x takes hex
      // digits; otherwise digits and dots, then an optional exponent with its sign. Any run of u,
      // U, f, F, l, L follows, so 1.0lf, 3u and 2e-3f each stay one token.
      size_t end = i;
      if (c == '0' && end + 1 < text.size() && (text[end + 1] == 'x' || text[end + 1] == 'X')) {
        end += 2;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) end++;
      } else {
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) end++;
        if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
          end++;
          if (end < text.size() && (text[end] == '+' || text[end] == '-')) end++;
          while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) end++;
        }
      }
      while (end < text.size() && std::strchr("uUfFlL", text[end])) end++;
      token.kind = Kind::number;
      advance(end - i);
    } else {
      // Otherwise the longest listed operator matching here, else one character. The list is
      // ordered longest first, so in a<<=b the first match is <<= rather than <<. Every other
      // character, such as ( or . or a # not first on its line, becomes a token of its own.
      size_t length = 1;
      for (const char *p : punctuators)
        if (text.compare(i, std::strlen(p), p) == 0) {
          length = std::strlen(p);
          break;
        }
      advance(length);
    }
    // from and to are offsets into `text`, so only for the whole program are they offsets into it;
    // tokens of macro bodies, lexed from a substring, get the call's span in expand instead.
    token.text = text.substr(from, i - from);
    token.from = from;
    token.to = i;
    tokens.push_back(token);
  }
  return tokens;
}

// ---------------------------------------------------------------- macros

struct Macro {
  // function is set only where ( follows the name at once; params keep their written order, which
  // is the order arguments are matched in; body holds the replacement tokens.
  bool function = false;
  std::vector<std::string> params;
  std::vector<Token> body;
};

// Expands object-like and function-like macros in the order of the text: a definition applies to
// the tokens after it, and an #undef ends it. No condition is evaluated, so the tokens of every
// branch of an #if pass through.
class Preprocessor {
 public:
  // The tokens with every macro expanded; directives stay where they are.
  std::vector<Token> run(const std::vector<Token> &raw) {
    // `run` gathers the tokens between two directives; each directive first flushes them, expanded
    // with the definitions known so far, before it may define or undefine anything. Directives are
    // kept in the output so the rewritten program still has them.
    std::vector<Token> out, run;
    // Nesting of #if, #ifdef and #ifndef, less one per #endif; #else and #elif leave it unchanged.
    int depth = 0;
    auto flush = [&] {
      std::vector<std::string> active;
      for (Token &t : expand(run, active)) out.push_back(std::move(t));
      run.clear();
    };
    for (const Token &t : raw) {
      if (t.kind != Kind::directive) {
        run.push_back(t);
        continue;
      }
      // Flushing first also means a call of a function-like macro cannot run across a directive:
      // its arguments must close before the directive, else the call is reported unterminated.
      flush();
      directive(t, depth);
      out.push_back(t);
    }
    flush();
    return out;
  }

 private:
  std::map<std::string, Macro> macros;

  void directive(const Token &t, int &depth) {
    // The directive's words after the #, placed one column to its right; blanks after the # are
    // skipped by lex, so "# define" reads as define.
    std::vector<Token> words = lex(t.text.substr(1), t.line, t.column + 1);
    if (words.empty()) return;
    const std::string &name = words[0].text;
    if (name == "if" || name == "ifdef" || name == "ifndef") depth++;
    if (name == "endif") depth--;
    if (name != "define" && name != "undef") return;
    // Since no condition is evaluated, a definition under one would apply whichever branch the
    // compiler takes, so it is refused.
    if (depth > 0) fail(t, "#" + name + " inside a conditional section is not supported");
    if (words.size() < 2 || words[1].kind != Kind::word) fail(t, "#" + name + " without a name");
    if (name == "undef") {
      macros.erase(words[1].text);
      return;
    }
    // The text after the name: a parameter list only where "(" follows the
    // name at once.
    const size_t at = t.text.find(words[1].text, t.text.find("define") + 6) + words[1].text.size();
    // The name is searched for after the word define, and rest is all that follows it. For
    // "#define F(x) x*2" rest is "(x) x*2", a function-like macro; for "#define F (x)" the blank
    // makes it object-like with the body "(x)".
    Macro macro;
    std::string rest = t.text.substr(at);
    if (!rest.empty() && rest[0] == '(') {
      macro.function = true;
      // Parameters end at the first ), and the words between it and ( become them; any token there
      // other than a word or a comma fails.
      const size_t close = rest.find(')');
      if (close == std::string::npos) fail(t, "unterminated macro parameters");
      for (const Token &p : lex(rest.substr(1, close - 1)))
        if (p.kind == Kind::word)
          macro.params.push_back(p.text);
        else if (p.text != ",")
          fail(t, "macro parameter list");
      rest = rest.substr(close + 1);
    }
    // Each backslash-newline becomes a blank so the body lexes as one line; the body's tokens take
    // the directive's line and column.
    for (std::string::size_type k; (k = rest.find("\\\n")) != std::string::npos;) rest.replace(k, 2, " ");
    macro.body = lex(rest, t.line, t.column);
    // Stringising and pasting are refused rather than passed through unexpanded.
    for (const Token &b : macro.body)
      if (b.text == "#" || b.text == "##") fail(t, "# and ## in macros are not supported");
    // A new definition replaces an earlier one of the same name.
    macros[words[1].text] = macro;
  }

  // Expands with rescanning. `active` lists the macros whose expansion is being rescanned; their
  // names stay as written, so #define X X+1 gives X+1 instead of recursing without end.
  std::vector<Token> expand(const std::vector<Token> &in, std::vector<std::string> &active) {
    std::vector<Token> out;
    for (size_t i = 0; i < in.size(); i++) {
      const Token &t = in[i];
      // Only words can name macros.
      auto found = t.kind == Kind::word ? macros.find(t.text) : macros.end();
      if (found == macros.end() || std::find(active.begin(), active.end(), t.text) != active.end()) {
        out.push_back(t);
        continue;
      }
      const Macro &macro = found->second;
      std::vector<Token> replaced;
      std::vector<size_t> fromBody;  // the tokens of `replaced` from the body
      size_t end = t.to;             // after the call's closing parenthesis
      if (!macro.function) {
        replaced = macro.body;
      } else {
        // A function-like macro's name without ( after it stays a plain word, as in the language.
        if (i + 1 >= in.size() || in[i + 1].text != "(") {
          out.push_back(t);
          continue;
        }
        // args splits the tokens between the parentheses at commas outside nested parentheses:
        // M(f(a,b),c) gives the two arguments f(a,b) and c. j ends on the closing ).
        std::vector<std::vector<Token>> args(1);
        size_t j = i + 2;
        for (int depth = 0;; j++) {
          if (j >= in.size()) fail(t, "unterminated call of macro " + t.text);
          const std::string &s = in[j].text;
          if (s == ")" && depth == 0) break;
          if (s == "(") depth++;
          if (s == ")") depth--;
          if (s == "," && depth == 0) {
            args.emplace_back();
            continue;
          }
          args.back().push_back(in[j]);
        }
        // An empty call M() has one empty argument; for a macro without parameters that counts as
        // none, for a one-parameter macro as one empty argument.
        if (macro.params.empty() && args.size() == 1 && args[0].empty()) args.clear();
        if (args.size() != macro.params.size()) fail(t, "macro " + t.text + " takes " +
                                                          std::to_string(macro.params.size()) + " arguments");
        // Arguments are fully expanded before they replace the parameters, under the same active
        // list.
        for (auto &arg : args) arg = expand(arg, active);
        // A body word equal to a parameter takes that argument's tokens, which keep their own
        // spans; every other body token is noted in fromBody so it takes the span of the whole
        // call.
        for (const Token &b : macro.body) {
          auto param = std::find(macro.params.begin(), macro.params.end(), b.text);
          if (b.kind == Kind::word && param != macro.params.end()) {
            for (const Token &a : args[param - macro.params.begin()]) replaced.push_back(a);
          } else {
            replaced.push_back(b);
            fromBody.push_back(replaced.size() - 1);
          }
        }
        // i moves to the closing ), so the loop resumes after the call, and end becomes that
        // parenthesis's end offset.
        end = in[j].to;
        i = j;
      }
      // Every token of the expansion is placed at the macro's name; those of
      // its body span the whole call, the arguments' keep their own span.
      if (!macro.function)
        for (size_t k = 0; k < replaced.size(); k++) fromBody.push_back(k);
      // All tokens of the expansion take the name's line and column, so errors inside it point at
      // the call.
      for (Token &r : replaced) {
        r.line = t.line;
        r.column = t.column;
      }
      for (size_t k : fromBody) {
        replaced[k].from = t.from;
        replaced[k].to = end;
      }
      // The result is rescanned with this macro active, then the name is released for the rest of
      // the text.
      active.push_back(t.text);
      for (Token &r : expand(replaced, active)) out.push_back(std::move(r));
      active.pop_back();
    }
    return out;
  }
};

// ---------------------------------------------------------------- types

struct Type {
  // none marks a type not set; boolT through doubleT must stay contiguous, since numeric() tests
  // that range.
  enum Base { none, voidT, boolT, intT, uintT, floatT, doubleT, opaque, structT } base = none;
  int size = 1;   // components; a matrix's rows
  int cols = 0;   // a matrix's columns, 0 for scalars and vectors
  int array = 0;  // 0: not an array; -1: size not known here; else the size
  std::string name;  // a sampler's or struct's name

  // A matrix has cols > 0 and size rows: mat3x2 is size 2, cols 3.
  bool matrix() const { return cols > 0; }
  // Numeric covers bool, integers, floats, and vectors and matrices of them, but no array.
  bool numeric() const { return base >= boolT && base <= doubleT && !array; }
  // A float scalar or vector: what the helpers take and return.
  bool floatVector() const { return base == floatT && !array && !matrix(); }
  // A scalar or vector that converts to float implicitly.
  bool toFloat() const { return (base == floatT || base == intT || base == uintT) && !array && !matrix(); }
  // Types compare on every field, name included, so two structs are equal only by name and an
  // array differs from its element.
  bool operator==(const Type &o) const {
    return base == o.base && size == o.size && cols == o.cols && array == o.array && name == o.name;
  }
  // element drops the array; scalar also drops the vector or matrix shape: vec4[2] gives vec4 and
  // float.
  Type element() const {
    Type t = *this;
    t.array = 0;
    return t;
  }
  Type scalar() const {
    Type t = element();
    t.size = 1;
    t.cols = 0;
    return t;
  }
};

Type make(Type::Base base, int size = 1, int cols = 0) {
  Type t;
  t.base = base;
  t.size = size;
  t.cols = cols;
  return t;
}

// The GLSL spelling, arrays left out. A matrix is named columns first: cols 2, size 4 gives
// mat2x4, and equal ones give mat3. Vectors take their base's prefix: int size 3 gives ivec3,
// float size 2 vec2; scalars index the table by base.
std::string glsl_name(const Type &t) {
  static const char *const scalars[] = {"", "void", "bool", "int", "uint", "float", "double"};
  static const char *const prefixes[] = {"", "", "b", "i", "u", "", "d"};
  if (t.base == Type::structT || t.base == Type::opaque) return t.name;
  if (t.matrix()) {
    std::string m = std::string(t.base == Type::doubleT ? "dmat" : "mat") + std::to_string(t.cols);
    return t.cols == t.size ? m : m + "x" + std::to_string(t.size);
  }
  if (t.size == 1) return scalars[t.base];
  return std::string(prefixes[t.base]) + "vec" + std::to_string(t.size);
}

// The type a built-in type name stands for.
bool builtin_type(const std::string &w, Type &t) {
  // Scalars by exact name; vec, dvec, ivec, uvec and bvec need exactly one digit 2 to 4 after
  // them, so vec5 and vec are not types.
  static const std::map<std::string, Type::Base> scalars = {{"void", Type::voidT}, {"bool", Type::boolT},
                                                            {"int", Type::intT},   {"uint", Type::uintT},
                                                            {"float", Type::floatT}, {"double", Type::doubleT}};
  if (auto s = scalars.find(w); s != scalars.end()) {
    t = make(s->second);
    return true;
  }
  static const std::map<std::string, Type::Base> vectors = {{"vec", Type::floatT}, {"dvec", Type::doubleT},
                                                            {"ivec", Type::intT},  {"uvec", Type::uintT},
                                                            {"bvec", Type::boolT}};
  for (const auto &[prefix, base] : vectors)
    if (w.size() == prefix.size() + 1 && w.compare(0, prefix.size(), prefix) == 0 && w.back() >= '2' &&
        w.back() <= '4') {
      t = make(base, w.back() - '0');
      return true;
    }
  // mat and dmat: one digit gives a square matrix, CxR gives C columns of R rows, so mat3x2 is
  // size 2, cols 3. A dmat name does not match the mat prefix, its third letter differs.
  for (const char *prefix : {"mat", "dmat"}) {
    const size_t n = std::strlen(prefix);
    if (w.compare(0, n, prefix) != 0) continue;
    const std::string rest = w.substr(n);
    const Type::Base base = n == 3 ? Type::floatT : Type::doubleT;
    if (rest.size() == 1 && rest[0] >= '2' && rest[0] <= '4') {
      t = make(base, rest[0] - '0', rest[0] - '0');
      return true;
    }
    if (rest.size() == 3 && rest[1] == 'x' && rest[0] >= '2' && rest[0] <= '4' && rest[2] >= '2' && rest[2] <= '4') {
      t = make(base, rest[2] - '0', rest[0] - '0');
      return true;
    }
  }
  // Any word beginning with one of these prefixes is an opaque type named by the whole word, as
  // sampler2DShadow; builtin_call later reads that name.
  for (const char *prefix : {"sampler", "isampler", "usampler", "image", "iimage", "uimage", "atomic_uint"})
    if (w.compare(0, std::strlen(prefix), prefix) == 0) {
      t = make(Type::opaque);
      t.name = w;
      return true;
    }
  return false;
}

// The wider of two numeric bases: double over float over uint; otherwise the first, so int with
// int is int and bool with int is bool.
Type::Base promote(Type::Base a, Type::Base b) {
  if (a == Type::doubleT || b == Type::doubleT) return Type::doubleT;
  if (a == Type::floatT || b == Type::floatT) return Type::floatT;
  if (a == Type::uintT || b == Type::uintT) return Type::uintT;
  return a;
}

// ---------------------------------------------------------------- expressions

struct Expr {
  enum Kind { name, literal, paren, unary, postfix, binary, assign, ternary, comma, call, index, member, list } kind;
  // The name, literal, operator, callee (as written: "vec3", "float[]") or
  // field.
  std::string op;
  // kids in source order: left and right of a binary, target and value of an assignment, condition
  // then both branches of a ternary, the array and the index, the object of a member, each
  // argument of a call.
  std::vector<std::unique_ptr<Expr>> kids;
  Type type;
  // opToken, first and last are indices into the full token list, directives included; opToken 0
  // means none, and site then uses first.
  int opToken = 0;           // the operator's token, for places
  size_t first = 0, last = 0;  // the tokens it spans
  // Set only for calls of functions declared in the program, not for built-ins or constructors.
  bool userCall = false;
};
using Ex = std::unique_ptr<Expr>;

// Looks through any number of parentheses: ((a*b)) yields the product.
const Expr *strip(const Expr *e) {
  while (e->kind == Expr::paren) e = e->kids[0].get();
  return e;
}

// Whether e (an lvalue) can be written twice, as x in x = x + ..., without
// doing anything twice.
bool pure(const Expr *e) {
  // Checks e and every subexpression for an assignment, a ++ or --, or a call of a program
  // function; built-in calls count as pure here.
  if (e->kind == Expr::assign || (e->kind == Expr::unary && (e->op == "++" || e->op == "--")) ||
      e->kind == Expr::postfix || (e->kind == Expr::call && e->userCall))
    return false;
  for (const Ex &k : e->kids)
    if (!pure(k.get())) return false;
  return true;
}

// The text of adjoining pieces: a blank only where the two would join into
// one word, number or operator.
void append(std::string &out, const std::string &piece) {
  // Examples: "a" then "b" gives "a b"; "x" then ".5" gives "x .5"; "v" then ".x" gives "v.x"; "-"
  // then "-x" gives "- -x", which does not read as --; "a" then "+" gives "a+".
  if (piece.empty()) return;
  if (!out.empty()) {
    const char a = out.back(), b = piece[0];
    const bool words = word_char(a) && (word_char(b) || (b == '.' && piece.size() > 1 && std::isdigit(
                                                                                             static_cast<unsigned char>(piece[1]))));
    const bool operators = std::strchr("+-*/%<>=!&|^", a) && std::strchr("+-*/%<>=!&|^", b);
    if (words || operators) out += ' ';
  }
  out += piece;
}

// Joins pieces with append's blanks, so cat({"a","*","b"}) gives "a*b".
std::string cat(std::initializer_list<std::string> pieces) {
  std::string out;
  for (const std::string &p : pieces) append(out, p);
  return out;
}

// ---------------------------------------------------------------- the rewriting

struct Symbol {
  // Flags copied from the declaration's qualifiers; precise steers emit_assignment, and uniform is
  // checked for uU in output.
  Type type;
  bool precise = false, constant = false, uniform = false;
};

// params hold the types used for overload matching; outputs runs parallel to them, true for out
// and inout.
struct Function {
  Type ret;
  std::vector<Type> params;
  std::vector<bool> outputs;  // which parameters are out or inout
};

// Why a site is left as written.
enum class Keep { no, precise, constant };

// What emit passes down: keep says why multiply-adds are left as written, hoisted where moved call
// arguments go.
struct Context {
  Keep keep = Keep::no;
  // Where the float arguments of function calls go, computed into precise
  // variables before the statement; null where they cannot be moved.
  std::vector<std::string> *hoisted = nullptr;
};

// Parses the expanded tokens once, front to back, and records edits by token index instead of
// changing tokens: replaced ranges, inserted text, hoisted statements. output() then walks the
// tokens and splices those edits in. Every rewriting decision is made while parsing, from scopes,
// functions and the purity found so far.
class Rewriter {
 public:
  Rewriter(const std::string &program, std::vector<Token> tokens, const Options &options, Report &report)
      : program(program), tokens(std::move(tokens)), options(options), report(report) {
    // Indices of code tokens only; the parser walks these, while every position stored elsewhere
    // stays an index into tokens, so edits can be checked against directives.
    for (size_t i = 0; i < this->tokens.size(); i++)
      if (this->tokens[i].kind != Kind::directive) code.push_back(i);
    // A sentinel for reads past the end: its empty text matches nothing expected, and its kind
    // lets block() stop with an error.
    end = {Kind::end, "", this->tokens.empty() ? 1 : this->tokens.back().line, 0};
    // The global scope, scopes[0], holds the fragment built-in inputs and outputs with their
    // types.
    scopes.emplace_back();
    const std::pair<const char *, Type> builtins[] = {
        {"gl_FragCoord", make(Type::floatT, 4)}, {"gl_FrontFacing", make(Type::boolT)},
        {"gl_PointCoord", make(Type::floatT, 2)}, {"gl_FragDepth", make(Type::floatT)},
        {"gl_SampleID", make(Type::intT)},      {"gl_SamplePosition", make(Type::floatT, 2)},
        {"gl_PrimitiveID", make(Type::intT)},   {"gl_Layer", make(Type::intT)},
        {"gl_HelperInvocation", make(Type::boolT)}};
    for (const auto &[name, type] : builtins) scopes[0][name].type = type;
  }

  // Names the rewriting adds begin with these prefixes; a program already holding one, such as
  // _arg1 or _fmaX, is refused so no added name can clash.
  std::string run() {
    for (const Token &t : tokens)
      if (t.kind == Kind::word)
        for (const char *prefix : {"_fma", "_rounded", "_opaqueZero", "_value", "_arg"})
          if (t.text.compare(0, std::strlen(prefix), prefix) == 0)
            fail(t, "the program already has a name beginning with " + std::string(prefix));
    while (pos < code.size()) external();
    // All edits are known only after the last declaration, so the text is built last.
    return output();
  }

 private:
  // A reference: the caller's program must outlive the Rewriter, which rewrite() ensures.
  const std::string &program;  // as written, for quoting the sites
  std::vector<Token> tokens;
  std::vector<size_t> code;  // the tokens other than directives
  size_t pos = 0;            // in code
  Token end;
  const Options &options;
  Report &report;

  // Innermost scope last; lookup searches from the back.
  std::vector<std::map<std::string, Symbol>> scopes;
  // Overloads by name, each parameter list recorded once, so a prototype and its definition share
  // one entry.
  std::map<std::string, std::vector<Function>> functions;
  // Members in order by struct or named block; an anonymous struct gets a name made from the parse
  // position.
  std::map<std::string, std::vector<std::pair<std::string, Type>>> structs;

  // Replacements: first token -> (last token, text).
  std::map<size_t, std::pair<size_t, std::string>> replaced;
  // SIZE_MAX until the first function with a body; output throws if helpers are needed and it
  // stays so.
  size_t helpersAt = SIZE_MAX;  // token before which the helpers go
  // Each value ends in a blank ("precise "); output drops that last character and lets append
  // place blanks.
  std::map<size_t, std::string> inserted;  // text put before a token
  // Declarations of moved arguments before a declaration's first token, emitted ahead of its
  // inserted precise.
  std::map<size_t, std::string> hoistedAt; // statements put before a token, ahead of `inserted`
  // Also numbers the variables: the nth moved argument is _argn, unique across the program.
  int movedArguments = 0;                  // arguments moved into precise variables so far
  std::string reading;                     // the function being read
  // True for a function while nothing marks it otherwise; set false once it writes a global, calls
  // a function not known pure, or passes a global to an out parameter.
  std::map<std::string, bool> pureFunctions;  // read, and writing no global
  std::set<std::string> writingArguments;     // with out or inout parameters
  Type result;                             // the result type of the function being read
  int rewrites = 0;             // sites rewritten so far
  // Numbers every site that passes the target check, chosen or not, so the numbers in options.only
  // match those in the report.
  int siteNumber = 0;           // sites met so far: multiply-adds (fused), products (unfused)
  // For example vec3|float|vec3|vec3 for a float factor times a vec3 plus a vec3; each gives one
  // _fma overload.
  std::set<std::string> fmaSignatures;  // "R|A|B|C"
  bool roundedUsed = false;
  // Result component counts, each above 1 giving a vector _fmaOnce overload.
  std::set<int> fmaSizes;

  // --- token access

  const Token &peek(size_t k = 0) const { return pos + k < code.size() ? tokens[code[pos + k]] : end; }
  // Index into tokens of the current token, or tokens.size() at the end; used for edit positions.
  size_t index() const { return pos < code.size() ? code[pos] : tokens.size(); }
  // Returns a reference into tokens, or to end, which stays valid since tokens does not change
  // during the parse.
  const Token &next() {
    const Token &t = peek();
    if (pos >= code.size()) fail(end, "unexpected end of the program");
    pos++;
    return t;
  }
  // Consumes exactly the given text or fails naming the token found there.
  void expect(const char *text) {
    if (peek().text != text) fail(peek(), std::string("expected ") + text + " before '" + peek().text + "'");
    pos++;
  }
  // One past the last token consumed.
  size_t consumed() const { return pos == 0 ? 0 : code[pos - 1] + 1; }

  // --- names

  Symbol *lookup(const std::string &name) {
    // Innermost declaration wins, so locals shadow globals.
    for (auto s = scopes.rbegin(); s != scopes.rend(); ++s)
      if (auto found = s->find(name); found != s->end()) return &found->second;
    return nullptr;
  }

  // Built-in type names first, then declared structs and named blocks.
  bool type_name(const std::string &w, Type &t) const {
    if (builtin_type(w, t)) return true;
    if (structs.count(w)) {
      t = make(Type::structT);
      t.name = w;
      return true;
    }
    return false;
  }

  static bool qualifier(const std::string &w) {
    static const std::set<std::string> words = {
        "const",  "precise", "invariant", "uniform", "in",       "out",      "inout",    "flat",
        "smooth", "noperspective", "centroid", "sample", "highp", "mediump", "lowp",   "buffer",
        "shared", "coherent", "volatile", "restrict", "readonly", "writeonly", "patch", "layout"};
    return words.count(w) != 0;
  }

  // input marks in, buffer and shared; output marks out and inout; any is set by any qualifier
  // word at all.
  struct Qualifiers {
    bool precise = false, constant = false, uniform = false, input = false, output = false, any = false;
  };

  Qualifiers qualifiers() {
    Qualifiers q;
    while (qualifier(peek().text)) {
      const std::string w = next().text;
      q.any = true;
      if (w == "precise") q.precise = true;
      if (w == "const") q.constant = true;
      if (w == "uniform") q.uniform = true;
      if (w == "in" || w == "buffer" || w == "shared") q.input = true;
      if (w == "out" || w == "inout") q.output = true;
      // layout's parenthesised list is skipped whole.
      if (w == "layout") skip_parentheses();
    }
    return q;
  }

  // Consumes a balanced parenthesised group; at the end of the program next() fails.
  void skip_parentheses() {
    expect("(");
    for (int depth = 1; depth > 0;) {
      const std::string &s = next().text;
      depth += s == "(" ? 1 : s == ")" ? -1 : 0;
    }
  }

  // An array's size in brackets: a number where it is one, else -1.
  int array_size() {
    // [3] gives 3, [0x10] gives 16 since stoi takes base 0, [N] and [] give -1. A size is still
    // parsed as an expression, so an unknown name in it fails.
    expect("[");
    int size = -1;
    if (peek().text == "]") {
      pos++;
      return size;
    }
    if (peek().kind == Kind::number && peek(1).text == "]") size = std::stoi(peek().text, nullptr, 0);
    expression();
    expect("]");
    return size;
  }

  // The members of a struct or interface block, after its "{", through its
  // closing "}".
  std::vector<std::pair<std::string, Type>> member_list() {
    // Each declaration may list several names, each with its own brackets; the final pos++
    // consumes the closing }.
    std::vector<std::pair<std::string, Type>> fields;
    while (peek().text != "}") {
      qualifiers();
      Type field = type_specifier();
      for (;;) {
        const std::string member = next().text;
        Type mt = field;
        if (peek().text == "[") mt.array = array_size();
        fields.emplace_back(member, mt);
        if (peek().text != ",") break;
        pos++;
      }
      expect(";");
    }
    pos++;
    return fields;
  }

  Type type_specifier() {
    Type t;
    if (peek().text == "struct") {
      pos++;
      std::string name = peek().kind == Kind::word ? next().text : "";
      expect("{");
      std::vector<std::pair<std::string, Type>> fields = member_list();
      // An anonymous struct is named from pos after its }, which differs for every struct.
      if (name.empty()) name = "struct@" + std::to_string(pos);
      structs[name] = fields;
      t = make(Type::structT);
      t.name = name;
    } else {
      const Token &w = next();
      if (!type_name(w.text, t)) fail(w, "unknown type " + w.text);
    }
    // Brackets after the type, as in float[3] a, make the type itself an array.
    if (peek().text == "[") t.array = array_size();
    return t;
  }

  // Looks ahead without consuming: a qualifier or struct, a type name followed by a word (vec3 v),
  // or a type with brackets then a word (float[2] a). vec3(1.) and float[](...) stay expressions.
  bool declaration_start() const {
    const std::string &w = peek().text;
    if (qualifier(w) || w == "struct") return true;
    Type t;
    if (peek().kind != Kind::word || !type_name(w, t)) return false;
    if (peek(1).kind == Kind::word) return true;
    if (peek(1).text != "[") return false;
    // k starts at the first [; the scan runs to its matching ], and reaching the end's empty text
    // means no declaration.
    size_t k = 1;
    for (int depth = 0;; k++) {
      const std::string &s = peek(k).text;
      if (s.empty()) return false;
      if (s == "[") depth++;
      if (s == "]" && --depth == 0) break;
    }
    return peek(k + 1).kind == Kind::word;
  }

  // --- declarations

  void external() {
    // start is the first token of the declaration, qualifiers included, so precise and moved
    // arguments go in front of everything.
    const size_t start = index();
    if (peek().text == ";") {
      pos++;
      return;
    }
    // A precision statement is skipped to its semicolon.
    if (peek().text == "precision") {
      while (next().text != ";") {
      }
      return;
    }
    Qualifiers q = qualifiers();
    Type t;
    // Qualifiers, then a word that is no type, then {: an interface block such as uniform Block
    // {...} b;.
    if (q.any && peek().kind == Kind::word && !type_name(peek().text, t) && peek(1).text == "{") {
      interface_block(q);
      return;
    }
    // Qualifiers alone, as in layout(...) in;.
    if (q.any && peek().text == ";") {
      pos++;
      return;
    }
    t = type_specifier();
    // A type alone, as in struct S {...};.
    if (peek().text == ";") {
      pos++;
      return;
    }
    // A name then ( is a function prototype or definition; anything else declares variables.
    if (peek().kind == Kind::word && peek(1).text == "(") {
      function(t, start);
      return;
    }
    declarators(t, q, true, start);
  }

  // Whether a declaration of type t gets precise to pin the order.
  bool pinned(const Type &t, const Qualifiers &q) const {
    // Float and double declarations of any shape, but not those already precise, constant, uniform
    // or in, and only with pinOrder. precise keeps the compiler from reassociating or fusing what
    // the variable is computed from.
    return options.pinOrder && (t.base == Type::floatT || t.base == Type::doubleT) && !q.precise && !q.constant &&
           !q.uniform && !q.input;
  }

  // With an instance name, the block becomes a struct type and the instance a symbol of it;
  // without one, each member becomes a name in the current scope.
  void interface_block(const Qualifiers &q) {
    const std::string blockName = next().text;
    expect("{");
    std::vector<std::pair<std::string, Type>> fields = member_list();
    if (peek().kind == Kind::word) {
      structs[blockName] = fields;
      Symbol s;
      s.type = make(Type::structT);
      s.type.name = blockName;
      s.uniform = q.uniform;
      const std::string instance = next().text;
      if (peek().text == "[") s.type.array = array_size();
      scopes.back()[instance] = s;
    } else {
      for (const auto &[name, type] : fields) {
        Symbol s;
        s.type = type;
        s.uniform = q.uniform;
        scopes.back()[name] = s;
      }
    }
    expect(";");
  }

  void function(const Type &ret, size_t start) {
    const std::string name = next().text;
    expect("(");
    Function f{ret, {}, {}};
    std::vector<std::pair<std::string, Symbol>> params;
    bool writesArguments = false;
    // (void) declares no parameters.
    if (peek().text == "void" && peek(1).text == ")") pos++;
    while (peek().text != ")") {
      const size_t paramStart = index();
      Qualifiers q = qualifiers();
      Symbol s;
      s.type = type_specifier();
      // Only what the function writes: precise on a parameter it reads
      // does not reach the caller's computation of the argument.
      writesArguments = writesArguments || q.output;
      f.outputs.push_back(q.output);
      // An out or inout float parameter gets precise inserted before its qualifiers.
      if (q.output && pinned(s.type, q)) {
        inserted[paramStart] += "precise ";
        report.pinnedParameters++;
      }
      s.precise = q.precise;
      s.constant = q.constant;
      std::string param;
      if (peek().kind == Kind::word) param = next().text;
      if (peek().text == "[") s.type.array = array_size();
      f.params.push_back(s.type);
      params.emplace_back(param, s);
      if (peek().text == ",") pos++;
      else if (peek().text != ")") fail(peek(), "expected , or ) in the parameters of " + name);
    }
    pos++;
    // A prototype and a definition with equal parameter types add one overload.
    auto &overloads = functions[name];
    if (std::none_of(overloads.begin(), overloads.end(), [&](const Function &g) { return g.params == f.params; }))
      overloads.push_back(f);
    if (peek().text == ";") {
      pos++;
      return;
    }
    // Helpers go before the first definition, so every function that may call them follows them.
    if (helpersAt == SIZE_MAX) helpersAt = start;
    scopes.emplace_back();
    for (const auto &[param, s] : params)
      if (!param.empty()) scopes.back()[param] = s;
    result = ret;
    reading = name;
    // The first reading starts the function as pure; reading it again cannot make it pure once it
    // was not.
    const bool known = pureFunctions.count(name) != 0, before = known && pureFunctions[name];
    pureFunctions[name] = !known || before;
    if (writesArguments) writingArguments.insert(name);
    // block() pushes no scope, so the parameters and the body's outer locals share this one.
    block();
    reading.clear();
    scopes.pop_back();
  }

  // Whether the name is a global, seen from here.
  bool global(const std::string &name) const {
    // Searches innermost outward; true only where the innermost holder is the global scope. An
    // unknown name is not global.
    for (size_t i = scopes.size(); i-- > 0;)
      if (scopes[i].count(name)) return i == 0;
    return false;
  }

  // A function that writes a global (itself, through an out parameter of a
  // function it calls, or by calling one that does) is not pure.
  void writes(const Expr &target) {
    // Strips indexing, members and parentheses to the written variable: a[i].x = ... writes a.
    const Expr *e = &target;
    while (e->kind == Expr::index || e->kind == Expr::member || e->kind == Expr::paren) e = e->kids[0].get();
    // Outside a function nothing is marked. A target that is not a plain name, or names a global,
    // makes the function impure; locals and parameters do not.
    if (!reading.empty() && (e->kind != Expr::name || global(e->op))) pureFunctions[reading] = false;
  }

  // Declares each name of one declaration, rewriting initialisers and possibly pinning the whole
  // declaration with precise.
  void declarators(const Type &base, const Qualifiers &q, bool global, size_t start) {
    const bool pin = pinned(base, q);
    if (pin) {
      inserted[start] += "precise ";
      report.pinnedDeclarations++;
    }
    // The qualifiers and type, for a declaration split where the arguments
    // of a later declarator's initialiser are moved before it.
    std::string type = pin ? "precise" : "";
    // The declaration's text up to its first name, e.g. "precise float" when pinned, used to
    // restart the declaration after moved arguments.
    for (size_t i = start; i < index(); i++)
      if (tokens[i].kind != Kind::directive) append(type, tokens[i].text);
    // Index of the comma before the current declarator, or SIZE_MAX for the first.
    size_t comma = SIZE_MAX;
    for (;;) {
      const Token &nameToken = next();
      if (nameToken.kind != Kind::word) fail(nameToken, "expected a name");
      Symbol s;
      s.type = base;
      s.precise = q.precise;
      s.constant = q.constant;
      s.uniform = q.uniform;
      if (peek().text == "[") s.type.array = array_size();
      if (peek().text == "=") {
        pos++;
        Context c;
        // Const and global initialisers keep multiply-adds as written, and so does a precise
        // declaration. Only non-const locals get a list for moved arguments.
        if (q.constant || global) c.keep = Keep::constant;
        else if (q.precise) c.keep = Keep::precise;
        std::vector<std::string> hoisted;
        initializer(c, global || q.constant ? nullptr : &hoisted);
        if (!hoisted.empty()) {
          // For the first declarator the moved statements go before the declaration. For a later
          // one the comma becomes ; then them then the type: with g a pure program function of a
          // float, int a=1,b=g(x*y); becomes int a=1;precise float _arg1=x*y;int b=g(_arg1);.
          if (comma == SIZE_MAX) hoistedAt[start] += joined(hoisted);
          else replace(comma, comma + 1, ";" + joined(hoisted) + type);
        }
      }
      // The name is declared after its initialiser is read, so the initialiser sees any outer
      // variable of that name.
      scopes.back()[nameToken.text] = s;
      if (peek().text != ",") break;
      comma = index();
      pos++;
    }
    expect(";");
  }

  // Brace lists recurse; each element is an assignment expression, commas separating elements.
  void initializer(const Context &c, std::vector<std::string> *hoisted) {
    if (peek().text != "{") {
      top(c, false, false, hoisted);
      return;
    }
    pos++;
    while (peek().text != "}") {
      initializer(c, hoisted);
      if (peek().text == ",") pos++;
    }
    pos++;
  }

  // --- statements

  void block() {
    // A block pushes no scope; statement() and function() do so for it.
    expect("{");
    while (peek().text != "}") {
      if (peek().kind == Kind::end) fail(end, "unterminated block");
      statement();
    }
    pos++;
  }

  // Dispatches on the first word; loops and ifs recurse, and expressions go through top so their
  // edits are recorded.
  void statement() {
    const std::string w = peek().text;
    if (w == "{") {
      scopes.emplace_back();
      block();
      scopes.pop_back();
    } else if (w == ";") {
      pos++;
    } else if (w == "if") {
      pos++;
      condition();
      statement();
      if (peek().text == "else") {
        pos++;
        statement();
      }
    } else if (w == "for") {
      pos++;
      expect("(");
      scopes.emplace_back();
      // The for header gets its own scope for a declared loop variable; its condition and step
      // pass no list for moved arguments and are reported as conditions.
      if (peek().text == ";") pos++;
      else if (declaration_start()) local_declaration();
      else {
        top({}, true);
        expect(";");
      }
      if (peek().text != ";") top({}, true, true);
      expect(";");
      if (peek().text != ")") top({}, true, true);
      expect(")");
      statement();
      scopes.pop_back();
    } else if (w == "while") {
      pos++;
      condition();
      statement();
    } else if (w == "do") {
      pos++;
      statement();
      expect("while");
      condition();
      expect(";");
    } else if (w == "switch") {
      pos++;
      condition();
      expect("{");
      scopes.emplace_back();
      while (peek().text != "}") {
        // Case labels are parsed as expressions; the statements run to the closing }, in one
        // scope.
        if (peek().text == "case") {
          pos++;
          top({}, true);
          expect(":");
        } else if (peek().text == "default") {
          pos++;
          expect(":");
        } else {
          statement();
        }
      }
      pos++;
      scopes.pop_back();
    } else if (w == "return") {
      const size_t start = index();
      pos++;
      if (peek().text == ";") {
        pos++;
      } else {
        // A float result through a precise variable: the compiler keeps the
        // order of what it is computed from.
        const bool pin = options.pinOrder && (result.base == Type::floatT || result.base == Type::doubleT) &&
                         !result.array;
        // For return x*y+z; with a float result and pinOrder: {precise float
        // _value=<rewritten>;return _value;}. The braces keep it one statement after an if and
        // give each return its own _value.
        std::vector<std::string> hoisted;
        size_t first, last;
        bool changed;
        const std::string text = top_text({}, true, first, last, changed, false, &hoisted);
        expect(";");
        if (pin) {
          replace(start, consumed(),
                  "{" + joined(hoisted) + "precise " + glsl_name(result) + " _value=" + text + ";return _value;}");
          report.pinnedReturns++;
        } else if (!hoisted.empty()) {
          replace(start, consumed(), "{" + joined(hoisted) + "return " + text + ";}");
        } else if (changed) {
          replace(first, last, text);
        }
      }
    } else if (w == "break" || w == "continue" || w == "discard") {
      pos++;
      expect(";");
    } else if (declaration_start()) {
      local_declaration();
    } else {
      // The arguments moved before it, the statement in braces with them
      // (it may be the body of an if or a loop).
      std::vector<std::string> hoisted;
      size_t first, last;
      bool changed;
      const std::string text = top_text({}, true, first, last, changed, false, &hoisted);
      expect(";");
      // With f a pure program function, y=f(a*b); becomes {precise float _arg1=a*b;y=f(_arg1);};
      // the braces keep one statement under an if or a loop.
      if (!hoisted.empty()) replace(first, consumed(), "{" + joined(hoisted) + text + ";}");
      else if (changed) replace(first, last, text);
    }
  }

  // No list for moved arguments: arguments in conditions are never moved.
  void condition() {
    expect("(");
    top({}, true, true);
    expect(")");
  }

  // A declaration with no names, such as struct S {...}; inside a function.
  void local_declaration() {
    const size_t start = index();
    Qualifiers q = qualifiers();
    Type t = type_specifier();
    if (peek().text == ";") {
      pos++;
      return;
    }
    declarators(t, q, false, start);
  }

  // Whether e computes with floats.
  static bool float_arithmetic(const Expr &e) {
    // Any + - * / of float or double type, anywhere inside, the arguments of calls included.
    if (e.kind == Expr::binary && (e.op == "+" || e.op == "-" || e.op == "*" || e.op == "/") &&
        (e.type.base == Type::floatT || e.type.base == Type::doubleT))
      return true;
    for (const Ex &k : e.kids)
      if (float_arithmetic(*k)) return true;
    return false;
  }

  // A whole expression of a statement or an initialiser: its tokens
  // [first, last) and its text, rewritten; `changed` when that differs.
  //
  // Where `hoisted` is given, the float arguments of function calls in it
  // are computed into precise variables whose declarations it collects, for
  // the statement to put before itself; unless the expression writes
  // anything but its target, which moving a computation could reorder.
  std::string top_text(const Context &outer, bool commas, size_t &first, size_t &last, bool &changed,
                       bool condition = false, std::vector<std::string> *hoisted = nullptr) {
    // first is taken before parsing and last after, so a replacement covers exactly the
    // expression's tokens.
    first = index();
    Ex e = commas ? expression() : assignment();
    Context c = outer;
    const Expr &computed = e->kind == Expr::assign ? *e->kids[1] : *e;
    // Arguments are moved only where the statement's target, if any, has no side effects and the
    // computed value is harmless, so computing them first cannot reorder effects.
    if (hoisted && (e->kind != Expr::assign || pure(e->kids[0].get())) && harmless(computed)) c.hoisted = hoisted;
    const int before = rewrites + movedArguments;
    std::string text = emit(*e, c, false);
    // changed compares counters before and after emitting, so any rewrite or moved argument inside
    // makes the whole expression be replaced.
    changed = rewrites + movedArguments != before;
    last = consumed();
    // Conditions are stored in no variable that could pin them.
    if (condition && options.pinOrder && e->kind != Expr::assign && float_arithmetic(*e)) {
      // Only noted: the condition's text is still rewritten like any other.
      report.unpinnedConditions++;
      report.sites.push_back(site(0, *e, "not pinned, no variable holds it"));
    }
    return text;
  }

  // The same, rewritten in place where anything in it changes.
  void top(const Context &c, bool commas, bool condition = false, std::vector<std::string> *hoisted = nullptr) {
    // One replacement for the whole expression, from its first token to one past its last.
    size_t first, last;
    bool changed;
    const std::string text = top_text(c, commas, first, last, changed, condition, hoisted);
    if (changed) replace(first, last, text);
  }

  static std::string joined(const std::vector<std::string> &statements) {
    std::string text;
    for (const std::string &s : statements) append(text, s);
    return text;
  }

  // A directive inside the range would be lost, since output skips the whole range, so such a
  // rewrite fails. A later replacement at the same first token overwrites an earlier one.
  void replace(size_t first, size_t last, const std::string &text) {
    for (size_t i = first; i < last; i++)
      if (tokens[i].kind == Kind::directive) fail(tokens[i], "a directive inside a rewritten expression");
    replaced[first] = {last, text};
  }

  // --- expressions

  Ex node(Expr::Kind kind, const std::string &op, size_t first) {
    // opToken and last are set by the callers.
    Ex e = std::make_unique<Expr>();
    e->kind = kind;
    e->op = op;
    e->first = first;
    return e;
  }

  // Comma is left-associative and takes its right operand's type.
  Ex expression() {
    Ex e = assignment();
    while (peek().text == ",") {
      const int opToken = static_cast<int>(index());
      pos++;
      Ex c = node(Expr::comma, ",", e->first);
      c->opToken = opToken;
      c->kids.push_back(std::move(e));
      c->kids.push_back(assignment());
      // The comma expression's type is that of its right operand, the value it yields.
      c->type = c->kids[1]->type;
      c->last = consumed();
      e = std::move(c);
    }
    return e;
  }

  static bool assignment_operator(const std::string &s) {
    static const std::set<std::string> ops = {"=", "+=", "-=", "*=", "/=", "%=", "<<=", ">>=", "&=", "^=", "|="};
    return ops.count(s) != 0;
  }

  // Right-associative by recursion: a=b=c gives a=(b=c). The target's write is recorded before the
  // value is parsed.
  Ex assignment() {
    Ex left = ternary();
    if (!assignment_operator(peek().text)) return left;
    const int opToken = static_cast<int>(index());
    Ex e = node(Expr::assign, next().text, left->first);
    e->opToken = opToken;
    e->type = left->type;
    writes(*left);
    e->kids.push_back(std::move(left));
    e->kids.push_back(assignment());
    e->last = consumed();
    return e;
  }

  Ex ternary() {
    Ex c = binary(1);
    if (peek().text != "?") return c;
    const int opToken = static_cast<int>(index());
    pos++;
    Ex e = node(Expr::ternary, "?", c->first);
    e->opToken = opToken;
    e->kids.push_back(std::move(c));
    e->kids.push_back(expression());
    expect(":");
    e->kids.push_back(assignment());
    e->type = e->kids[1]->type;
    // Numeric branches promote: c?1:2. has type float.
    if (e->kids[2]->type.numeric() && e->type.numeric()) e->type.base = promote(e->type.base, e->kids[2]->type.base);
    e->last = consumed();
    return e;
  }

  // Higher binds tighter; 0 means no binary operator, which ends the climb at =, ?, ) and the
  // like.
  static int precedence(const std::string &op) {
    static const std::map<std::string, int> table = {
        {"||", 1}, {"^^", 2}, {"&&", 3}, {"|", 4},  {"^", 5},  {"&", 6},  {"==", 7}, {"!=", 7}, {"<", 8},
        {">", 8},  {"<=", 8}, {">=", 8}, {"<<", 9}, {">>", 9}, {"+", 10}, {"-", 10}, {"*", 11}, {"/", 11},
        {"%", 11}};
    auto p = table.find(op);
    return p == table.end() ? 0 : p->second;
  }

  // Precedence climbing: an operator below `least` returns to the caller. Only punct tokens count,
  // so a word never acts as an operator.
  Ex binary(int least) {
    Ex left = unary();
    for (;;) {
      const Token &t = peek();
      const int p = t.kind == Kind::punct ? precedence(t.text) : 0;
      if (p == 0 || p < least) return left;
      const int opToken = static_cast<int>(index());
      const std::string op = next().text;
      // The right side takes operators of higher precedence only, so equal ones group left: a-b-c
      // is (a-b)-c.
      Ex right = binary(p + 1);
      Ex e = node(Expr::binary, op, left->first);
      e->opToken = opToken;
      e->type = binary_type(op, left->type, right->type, tokens[opToken]);
      e->kids.push_back(std::move(left));
      e->kids.push_back(std::move(right));
      e->last = consumed();
      left = std::move(e);
    }
  }

  // Comparisons and logic give a bool scalar. Otherwise both sides must be numeric; shifts keep
  // the left base with the wider size.
  static Type binary_type(const std::string &op, const Type &a, const Type &b, const Token &at) {
    if (op == "||" || op == "^^" || op == "&&" || op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" ||
        op == ">=")
      return make(Type::boolT);
    if (!a.numeric() || !b.numeric()) fail(at, "operator " + op + " on " + glsl_name(a) + " and " + glsl_name(b));
    if (op == "<<" || op == ">>") {
      Type t = a;
      t.size = std::max(a.size, b.size);
      return t;
    }
    // mat*mat takes a's rows and b's columns; mat*vec gives a vector of a's rows; vec*mat one of
    // b's columns; a scalar with a matrix gives the matrix. mat3x2 (size 2, cols 3) times vec3
    // gives vec2.
    if (op == "*" && (a.matrix() || b.matrix())) {
      if (a.matrix() && b.matrix()) return make(a.base, a.size, b.cols);
      if (a.matrix() && b.size > 1) return make(a.base, a.size);
      if (b.matrix() && a.size > 1) return make(b.base, b.cols);
      return a.matrix() ? a : b;
    }
    if (a.matrix()) return a;
    if (b.matrix()) return b;
    // Promoted base, wider size: vec3+float gives vec3, int*float gives float.
    return make(promote(a.base, b.base), std::max(a.size, b.size));
  }

  Ex unary() {
    const std::string &s = peek().text;
    if (peek().kind == Kind::punct && (s == "+" || s == "-" || s == "!" || s == "~" || s == "++" || s == "--")) {
      const int opToken = static_cast<int>(index());
      Ex e = node(Expr::unary, next().text, static_cast<size_t>(opToken));
      e->opToken = opToken;
      e->kids.push_back(unary());
      // ! gives bool; the others keep the operand's type; ++ and -- write their operand.
      e->type = e->op == "!" ? make(Type::boolT) : e->kids[0]->type;
      if (e->op == "++" || e->op == "--") writes(*e->kids[0]);
      e->last = consumed();
      return e;
    }
    return postfix(primary());
  }

  // Indexing, members, .length() and postfix ++/-- chain left to right; each keeps the base's
  // first token.
  Ex postfix(Ex e) {
    for (;;) {
      const std::string s = peek().text;
      const size_t first = e->first;
      if (s == "[") {
        const Token &at = peek();
        pos++;
        Ex i = node(Expr::index, "[", first);
        i->type = index_type(e->type, at);
        i->kids.push_back(std::move(e));
        i->kids.push_back(expression());
        expect("]");
        i->last = consumed();
        e = std::move(i);
      } else if (s == ".") {
        pos++;
        const Token &field = next();
        Ex m = node(Expr::member, field.text, first);
        // x.length() is taken as one member of int type rather than as a call.
        if (field.text == "length" && peek().text == "(" && peek(1).text == ")") {
          pos += 2;
          m->op = "length()";
          m->type = make(Type::intT);
        } else {
          m->type = member_type(e->type, field);
        }
        m->kids.push_back(std::move(e));
        m->last = consumed();
        e = std::move(m);
      } else if (s == "++" || s == "--") {
        Ex p = node(Expr::postfix, next().text, first);
        p->type = e->type;
        writes(*e);
        p->kids.push_back(std::move(e));
        p->last = consumed();
        e = std::move(p);
      } else {
        return e;
      }
    }
  }

  // An array gives its element, a matrix a column vector of its rows, a vector a scalar: m[1] of
  // mat3x2 is vec2.
  static Type index_type(const Type &t, const Token &at) {
    if (t.array) return t.element();
    if (t.matrix()) return make(t.base, t.size);
    if (t.numeric() && t.size > 1) return t.scalar();
    fail(at, "indexing " + glsl_name(t));
  }

  // A struct's field by name, or a swizzle of up to four letters from one set, each within the
  // size: v.xy of vec3 is vec2; v.z of vec2 and v.xg fail.
  Type member_type(const Type &t, const Token &field) const {
    if (t.base == Type::structT && !t.array) {
      for (const auto &[name, type] : structs.at(t.name))
        if (name == field.text) return type;
      fail(field, t.name + " has no member " + field.text);
    }
    if (!t.numeric() || t.matrix() || field.text.size() > 4) fail(field, "member " + field.text + " of " + glsl_name(t));
    for (const char *set : {"xyzw", "rgba", "stpq"}) {
      bool all = true;
      for (char c : field.text) {
        const char *at = std::strchr(set, c);
        all = all && at && at - set < t.size;
      }
      if (all) return make(t.base, static_cast<int>(field.text.size()));
    }
    fail(field, "swizzle " + field.text + " of " + glsl_name(t));
  }

  Ex primary() {
    const Token &t = peek();
    const size_t first = index();
    if (t.kind == Kind::number) {
      pos++;
      Ex e = node(Expr::literal, t.text, first);
      const std::string &s = t.text;
      const bool hex = s.size() > 1 && (s[1] == 'x' || s[1] == 'X');
      const bool real = !hex && s.find_first_of(".eE") != std::string::npos;
      // Literal types by spelling: any l or L makes double (1.0lf); else a dot, e or E, or an f
      // makes float unless hex; then u makes uint; else int. Hex digits e and f do not count: 0xF
      // is int, 0xFu uint.
      if (s.find_first_of("lL") != std::string::npos) e->type = make(Type::doubleT);
      else if (real || (!hex && s.find_first_of("fF") != std::string::npos)) e->type = make(Type::floatT);
      else if (s.find_first_of("uU") != std::string::npos) e->type = make(Type::uintT);
      else e->type = make(Type::intT);
      e->last = consumed();
      return e;
    }
    if (t.text == "true" || t.text == "false") {
      pos++;
      Ex e = node(Expr::literal, t.text, first);
      e->type = make(Type::boolT);
      e->last = consumed();
      return e;
    }
    if (t.text == "(") {
      pos++;
      Ex e = node(Expr::paren, "(", first);
      e->kids.push_back(expression());
      expect(")");
      e->type = e->kids[0]->type;
      e->last = consumed();
      return e;
    }
    if (t.kind != Kind::word) fail(t, "unexpected '" + t.text + "'");
    Type constructed;
    // A type name starts a constructor. With brackets it builds an array sized by its argument
    // count: float[](1.,2.,3.) is float[3].
    if (type_name(t.text, constructed)) {
      pos++;
      std::string callee = t.text;
      if (peek().text == "[") {
        pos++;
        callee += "[";
        if (peek().text != "]") {
          callee += peek().text;
          expression();
        }
        expect("]");
        callee += "]";
        constructed.array = -1;
      }
      Ex e = node(Expr::call, callee, first);
      arguments(*e);
      if (constructed.array) constructed.array = static_cast<int>(e->kids.size());
      e->type = constructed;
      e->last = consumed();
      return e;
    }
    // A word then ( is a call; any other word must be a declared name.
    if (peek(1).text == "(") {
      pos++;
      Ex e = node(Expr::call, t.text, first);
      arguments(*e);
      e->type = call_type(*e, t);
      e->last = consumed();
      return e;
    }
    pos++;
    Symbol *s = lookup(t.text);
    if (!s) fail(t, "unknown name " + t.text);
    Ex e = node(Expr::name, t.text, first);
    e->type = s->type;
    e->last = consumed();
    return e;
  }

  // Arguments are assignment expressions, so commas separate them; (void) gives none.
  void arguments(Expr &call) {
    expect("(");
    if (peek().text == "void" && peek(1).text == ")") pos++;
    while (peek().text != ")") {
      call.kids.push_back(assignment());
      if (peek().text == ",") pos++;
      else if (peek().text != ")") fail(peek(), "expected , or ) in the arguments of " + call.op);
    }
    pos++;
  }

  // Program functions first: an exact parameter match, else the first overload of equal count
  // whose numeric types match in shape, for implicit conversions such as int to float.
  Type call_type(Expr &call, const Token &at) {
    std::vector<Type> args;
    for (const Ex &k : call.kids) args.push_back(k->type);
    if (auto f = functions.find(call.op); f != functions.end()) {
      call.userCall = true;
      // Calling a function not known pure, including one only declared so far, makes the caller
      // impure.
      if (!reading.empty() && !is_pure(call.op)) pureFunctions[reading] = false;
      const Function *best = nullptr;
      for (const Function &g : f->second)
        if (g.params == args) best = &g;
      for (const Function &g : f->second) {
        if (best || g.params.size() != args.size()) continue;
        bool converts = true;
        for (size_t i = 0; i < args.size(); i++)
          converts = converts && (g.params[i] == args[i] ||
                                  (g.params[i].numeric() && args[i].numeric() && g.params[i].size == args[i].size &&
                                   g.params[i].cols == args[i].cols));
        if (converts) best = &g;
      }
      // Writes through the chosen overload's out parameters are recorded as the caller's own.
      if (best) {
        // What it writes through its out parameters, the caller writes.
        for (size_t i = 0; i < best->outputs.size() && i < call.kids.size(); i++)
          if (best->outputs[i]) writes(*call.kids[i]);
        return best->ret;
      }
      fail(at, "no overload of " + call.op + " takes these arguments");
    }
    // The built-ins that write through out parameters.
    for (size_t i = 0; i < call.kids.size(); i++)
      if (builtin_output(call.op, i)) writes(*call.kids[i]);
    // Built-ins with out parameters record writes to those arguments above; the result type is
    // then looked up by name.
    return builtin_call(call.op, args, at);
  }

  // Indices of out parameters: modf(x,i) writes 1; uaddCarry(x,y,c) writes 2; umulExtended and
  // imulExtended write 2 and 3.
  static bool builtin_output(const std::string &name, size_t argument) {
    if (name == "modf" || name == "frexp") return argument == 1;
    if (name == "uaddCarry" || name == "usubBorrow") return argument == 2;
    if (name == "umulExtended" || name == "imulExtended") return argument >= 2;
    return false;
  }

  // The result type of a built-in from its name and argument types; a call with no argument or of
  // an unknown name fails.
  static Type builtin_call(const std::string &name, const std::vector<Type> &args, const Token &at) {
    static const std::set<std::string> generic = {
        "radians", "degrees", "sin",   "cos",       "tan",         "asin",       "acos",      "atan",
        "sinh",    "cosh",    "tanh",  "asinh",     "acosh",       "atanh",      "pow",       "exp",
        "log",     "exp2",    "log2",  "sqrt",      "inversesqrt", "abs",        "sign",      "floor",
        "trunc",   "round",   "roundEven", "ceil",  "fract",       "mod",        "min",       "max",
        "clamp",   "mix",     "step",  "smoothstep", "fma",        "normalize",  "faceforward", "reflect",
        "refract", "dFdx",    "dFdy",  "fwidth",    "dFdxFine",    "dFdyFine",   "dFdxCoarse", "dFdyCoarse",
        "fwidthFine", "fwidthCoarse", "bitfieldReverse", "bitfieldExtract", "bitfieldInsert"};
    static const std::set<std::string> first = {"ldexp", "frexp", "modf", "matrixCompMult", "uaddCarry",
                                                "usubBorrow", "inverse"};
    static const std::set<std::string> textures = {
        "texture",     "textureProj",    "textureLod",     "textureOffset",     "textureProjOffset",
        "textureLodOffset", "textureProjLod", "textureProjLodOffset", "textureGrad", "textureGradOffset",
        "textureProjGrad", "textureProjGradOffset", "texelFetch", "texelFetchOffset", "textureGather",
        "textureGatherOffset"};
    if (args.empty()) fail(at, "unknown function " + name + "()");
    const Type &a = args[0];
    // Component-wise built-ins: the first argument's type, promoted across the non-bool arguments,
    // with the widest size: mix(vec3,vec3,float) is vec3, step(float,vec4) is vec4.
    if (generic.count(name)) {
      Type t = a;
      for (const Type &b : args) {
        if (!b.numeric()) fail(at, name + " of " + glsl_name(b));
        if (b.base != Type::boolT) t.base = t.base == Type::boolT ? b.base : promote(t.base, b.base);
        t.size = std::max(t.size, b.size);
      }
      return t;
    }
    // These return their first argument's type.
    if (first.count(name)) return a;
    if (name == "length" || name == "distance" || name == "dot" || name == "determinant")
      return make(a.base == Type::doubleT ? Type::doubleT : Type::floatT);
    if (name == "cross") return make(a.base, 3);
    if (name == "floatBitsToInt") return make(Type::intT, a.size);
    if (name == "floatBitsToUint") return make(Type::uintT, a.size);
    if (name == "intBitsToFloat" || name == "uintBitsToFloat") return make(Type::floatT, a.size);
    if (name == "isnan" || name == "isinf" || name == "not" || name == "lessThan" || name == "lessThanEqual" ||
        name == "greaterThan" || name == "greaterThanEqual" || name == "equal" || name == "notEqual")
      return make(Type::boolT, a.size);
    if (name == "any" || name == "all") return make(Type::boolT);
    if (name == "bitCount" || name == "findLSB" || name == "findMSB") return make(Type::intT, a.size);
    if (name == "packUnorm2x16" || name == "packSnorm2x16" || name == "packUnorm4x8" || name == "packSnorm4x8" ||
        name == "packHalf2x16")
      return make(Type::uintT);
    if (name == "packDouble2x32") return make(Type::doubleT);
    if (name == "unpackUnorm2x16" || name == "unpackSnorm2x16" || name == "unpackHalf2x16") return make(Type::floatT, 2);
    if (name == "unpackUnorm4x8" || name == "unpackSnorm4x8") return make(Type::floatT, 4);
    if (name == "unpackDouble2x32") return make(Type::uintT, 2);
    if (name == "transpose") return make(a.base, a.cols, a.size);
    if (name == "outerProduct" && args.size() == 2) return make(a.base, a.size, args[1].size);
    if (name == "umulExtended" || name == "imulExtended") return make(Type::voidT);
    // Texture calls: shadow samplers give float except for gathers, isampler and usampler give
    // ivec4 and uvec4, others vec4.
    if (a.base == Type::opaque) {
      const std::string &s = a.name;
      const bool isInt = s.compare(0, 8, "isampler") == 0, isUint = s.compare(0, 8, "usampler") == 0;
      if (textures.count(name)) {
        if (s.find("Shadow") != std::string::npos && name.compare(0, 13, "textureGather") != 0)
          return make(Type::floatT);
        return make(isInt ? Type::intT : isUint ? Type::uintT : Type::floatT, 4);
      }
      // textureSize by name: 2DArray and CubeArray give ivec3, any other 2D, Cube or 1DArray
      // ivec2, 3D ivec3, else int.
      if (name == "textureSize") {
        if (s.find("1DArray") != std::string::npos || s.find("2D") != std::string::npos ||
            s.find("Cube") != std::string::npos)
          return make(Type::intT, s.find("2DArray") != std::string::npos ||
                                          s.find("CubeArray") != std::string::npos
                                      ? 3
                                      : 2);
        if (s.find("3D") != std::string::npos) return make(Type::intT, 3);
        return make(Type::intT);
      }
      if (name == "textureQueryLod") return make(Type::floatT, 2);
      if (name == "textureQueryLevels" || name == "textureSamples") return make(Type::intT);
    }
    fail(at, "unknown function " + name);
  }

  // --- emitting

  // The program's text from token `first` to before token `last` as it is
  // written (macros as called), comments left out and blanks made one.
  std::string as_written(size_t first, size_t last) const {
    // The span runs from the smallest start to the largest end of the range's tokens, so a macro's
    // tokens quote the call. An empty range gives an empty text.
    size_t from = std::string::npos, to = 0;
    for (size_t i = first; i < last; i++)
      if (tokens[i].kind != Kind::directive) {
        from = std::min(from, tokens[i].from);
        to = std::max(to, tokens[i].to);
      }
    std::string text;
    for (size_t i = from; i < to && i < program.size(); i++) {
      if (program.compare(i, 2, "//") == 0) {
        while (i < to && program[i] != '\n') i++;
      } else if (program.compare(i, 2, "/*") == 0) {
        const size_t close = program.find("*/", i + 2);
        i = close == std::string::npos ? to : close + 1;
        continue;
      }
      // Any run of whitespace becomes one blank.
      const char c = i < to ? program[i] : ' ';
      if (std::isspace(static_cast<unsigned char>(c))) {
        if (!text.empty() && text.back() != ' ') text += ' ';
      } else {
        text += c;
      }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  // The place of a token and the text of an expression as written, for the
  // report.
  std::string site(int number, const Expr &e, const char *what) const {
    // Gives e.g. "#3 12:7 fused: a*b+c": the place is the operator's, and the # number appears
    // only for numbered sites. Over 100 characters the text keeps its first 60 and last 35.
    const Token &t = tokens[e.opToken ? static_cast<size_t>(e.opToken) : e.first];
    std::string text = as_written(e.first, e.last);
    // A long one keeps its beginning and its end, where a sum's last term is.
    if (text.size() > 100) text = text.substr(0, 60) + " ... " + text.substr(text.size() - 35);
    std::string line = number ? "#" + std::to_string(number) + " " : "";
    return line + std::to_string(t.line) + ":" + std::to_string(t.column) + " " + what + ": " + text;
  }

  // A product that can be fused: float scalars or vectors.
  static bool fusable_product(const Expr *e) {
    // A * whose result is a float scalar or vector and whose factors convert to float, parentheses
    // stripped: (a*b)+c and 2*v qualify, m*v does not.
    e = strip(e);
    return e->kind == Expr::binary && e->op == "*" && e->type.floatVector() && e->kids[0]->type.toFloat() &&
           e->kids[1]->type.toFloat();
  }
  // A * with a matrix factor, which is never fused.
  static bool matrix_product(const Expr *e) {
    e = strip(e);
    return e->kind == Expr::binary && e->op == "*" && (e->kids[0]->type.matrix() || e->kids[1]->type.matrix());
  }

  // An empty only list chooses every site.
  bool chosen(int number) const {
    return options.only.empty() || std::find(options.only.begin(), options.only.end(), number) != options.only.end();
  }

  // Whether a multiply-add met here is left as written for its context,
  // counted and noted if so.
  bool kept(const Context &c, const Expr &e) {
    // Each site met in a keep context is counted and reported.
    if (c.keep == Keep::no) return false;
    if (c.keep == Keep::precise) {
      report.leftPrecise++;
      report.sites.push_back(site(0, e, "left, sets a precise variable"));
    } else {
      report.leftConstant++;
      report.sites.push_back(site(0, e, "left, constant initialiser"));
    }
    return true;
  }

  // Unknown names are not pure.
  bool is_pure(const std::string &name) const {
    auto f = pureFunctions.find(name);
    return f != pureFunctions.end() && f->second;
  }

  // Float arithmetic of e's own, outside the calls of functions in it
  // (whose arguments are moved where they are emitted).
  static bool own_arithmetic(const Expr &e) {
    // Stops at program calls, whose own arguments are moved when they are emitted.
    if (e.kind == Expr::call && e.userCall) return false;
    if (e.kind == Expr::binary && (e.op == "+" || e.op == "-" || e.op == "*" || e.op == "/") &&
        (e.type.base == Type::floatT || e.type.base == Type::doubleT))
      return true;
    for (const Ex &k : e.kids)
      if (own_arithmetic(*k)) return true;
    return false;
  }

  // Whether computing e earlier, and whatever the condition around it,
  // changes nothing else.
  bool harmless(const Expr &e) const {
    // Nothing that writes: no assignment or ++/--, no program call unless pure and without out
    // parameters, no built-in with an out parameter.
    if (e.kind == Expr::assign || e.kind == Expr::postfix || (e.kind == Expr::unary && (e.op == "++" || e.op == "--")))
      return false;
    if (e.kind == Expr::call && e.userCall && (!is_pure(e.op) || writingArguments.count(e.op))) return false;
    if (e.kind == Expr::call && !e.userCall)
      for (size_t i = 0; i < e.kids.size(); i++)
        if (builtin_output(e.op, i)) return false;
    for (const Ex &k : e.kids)
      if (!harmless(*k)) return false;
    return true;
  }

  // An argument of a function call: its text, or the name of a precise
  // variable computed from it before the statement. Mesa computes the
  // arguments of a call apart from the statement around it, so that its
  // precise does not reach them.
  std::string argument(const Expr &e, const std::string &text, const Context &c) {
    // Only a float or double non-array argument doing arithmetic of its own is moved, and only
    // with pinOrder.
    if ((e.type.base != Type::floatT && e.type.base != Type::doubleT) || e.type.array || !own_arithmetic(e))
      return text;
    if (!options.pinOrder) return text;
    // Where nothing may be moved (conditions, constants, globals) or moving could reorder effects,
    // the argument stays and is reported.
    if (!c.hoisted || !harmless(e)) {
      report.unpinnedArguments++;
      report.sites.push_back(site(0, e, "not pinned, a function's argument"));
      return text;
    }
    // f(a*b+c) becomes f(_arg1), with precise float _arg1=<rewritten text>; collected, so it is
    // computed as its own precise statement.
    const std::string name = "_arg" + std::to_string(++movedArguments);
    c.hoisted->push_back("precise " + glsl_name(e.type) + " " + name + "=" + text + ";");
    report.hoistedArguments++;
    return name;
  }

  // a*b + addend as one fused multiply-add; `negate` 1 negates a, 3 the
  // addend. `addendText`, where given, is the addend's text already.
  std::string fma_site(const Context &c, const Type &result, const Expr &a, const Expr &b, const Expr &addend,
                       int negate, const std::string *addendText = nullptr) {
    // Operands are emitted before the rewrite is counted; their own sites get numbers after this
    // one, since take_site numbered it first.
    std::string t[3] = {emit(a, c, false), emit(b, c, false), addendText ? *addendText : emit(addend, c, false)};
    const Expr *operands[3] = {&a, &b, &addend};
    rewrites++;
    report.fused++;
    // With the built-in core: a*b-c gives fma(a,b,-(c)), c-a*b gives fma(-(a),b,c); an operand of
    // another type is wrapped, as fma(vec3(s),v,w) for a float s.
    if (options.core == FmaCore::builtin) {
      // fma() is a built-in: its arguments stay part of the statement.
      std::string call = "fma(";
      for (int k = 0; k < 3; k++) {
        std::string text = negate == k + 1 ? negated(t[k]) : t[k];
        if (!(operands[k]->type == result)) text = glsl_name(result) + "(" + text + ")";
        call += (k ? "," : "") + text;
      }
      return call + ")";
    }
    // The exact core moves operands like call arguments, except the addend of a compound
    // assignment, which is the target's own text.
    for (int k = 0; k < 3; k++) {
      if (!(k == 2 && addendText)) t[k] = argument(*operands[k], t[k], c);
      if (negate == k + 1) t[k] = negated(t[k]);
    }
    // Records the _fma overload needed; helpers() writes it later.
    fmaSignatures.insert(glsl_name(result) + "|" + glsl_name(a.type) + "|" + glsl_name(b.type) + "|" +
                         glsl_name(addend.type));
    fmaSizes.insert(result.size);
    return "_fma(" + t[0] + "," + t[1] + "," + t[2] + ")";
  }

  // Parentheses keep -(a+b) from becoming -a+b.
  static std::string negated(const std::string &text) { return "-(" + text + ")"; }

  // Wraps the text in the barrier macro; the macros are written only once used.
  std::string rounded(const std::string &text) {
    roundedUsed = true;
    rewrites++;
    report.barriers++;
    return "_rounded(" + text + ")";
  }

  // e's text, rewritten. `factor`: e is a factor or dividend of a float
  // product or quotient (which no addition can fuse with).
  std::string emit(const Expr &e, const Context &c, bool factor) {
    // Leaves return their text; wrappers emit their children with factor false, except
    // parentheses, which pass it through.
    const bool fused = options.variant == Variant::fused;
    switch (e.kind) {
      case Expr::name:
      case Expr::literal:
        return e.op;
      case Expr::paren:
        return "(" + emit(*e.kids[0], c, factor) + ")";
      case Expr::unary:
        return cat({e.op, emit(*e.kids[0], c, false)});
      case Expr::postfix:
        return cat({emit(*e.kids[0], c, false), e.op});
      case Expr::member:
        return emit(*e.kids[0], c, false) + "." + e.op;
      case Expr::index:
        return emit(*e.kids[0], c, false) + "[" + emit(*e.kids[1], c, false) + "]";
      case Expr::call:
      case Expr::list: {
        std::string text = e.kind == Expr::call ? e.op + "(" : "{";
        for (size_t i = 0; i < e.kids.size(); i++) {
          std::string arg = emit(*e.kids[i], c, false);
          if (e.userCall) arg = argument(*e.kids[i], arg, c);
          text += (i ? "," : "") + arg;
        }
        return text + (e.kind == Expr::call ? ")" : "}");
      }
      case Expr::ternary:
        return cat({emit(*e.kids[0], c, false), "?", emit(*e.kids[1], c, false), ":", emit(*e.kids[2], c, false)});
      case Expr::comma:
        return cat({emit(*e.kids[0], c, false), ",", emit(*e.kids[1], c, false)});
      case Expr::assign:
        return emit_assignment(e, c);
      case Expr::binary:
        break;
    }
    // Only binary operators reach here.
    const Expr &left = *e.kids[0], &right = *e.kids[1];
    // Fused: a + or - of float scalars or vectors with a fusable product on either side. With
    // products on both sides the left one is fused: a*b+c*d gives an fma of a, b and c*d.
    if (fused && (e.op == "+" || e.op == "-") && e.type.floatVector()) {
      const bool leftFusable = fusable_product(&left), rightFusable = fusable_product(&right);
      if ((leftFusable || rightFusable) && !kept(c, e)) {
        if (take_site(e, nullptr, "fused")) {
          const Expr &product = *strip(leftFusable ? &left : &right), &other = leftFusable ? right : left;
          return fma_site(c, e.type, *product.kids[0], *product.kids[1], other,
                          e.op == "-" ? (leftFusable ? 3 : 1) : 0);
        }
      } else if (!leftFusable && !rightFusable && (matrix_product(&left) || matrix_product(&right))) {
        // A sum with a matrix product and no fusable product is noted as left.
        report.leftMatrix++;
        report.sites.push_back(site(0, e, "left, matrix product"));
      }
    }
    // Unfused: float products and quotients in constant or global initialisers are left and
    // reported.
    if (!fused && c.keep == Keep::constant && (e.op == "*" || e.op == "/") && e.type.base == Type::floatT) {
      report.leftConstant++;
      report.sites.push_back(site(0, e, "left, constant initialiser"));
    } else if (!fused && (e.op == "*" || e.op == "/") && e.type.base == Type::floatT) {
      // A matrix or array result is left unwrapped.
      if (e.type.matrix() || e.type.array) {
        report.leftMatrixProducts++;
        report.sites.push_back(site(0, e, "left, matrix result"));
      } else {
        // Factors are emitted with factor set, so a*b*c wraps only the outer product:
        // _rounded(a*b*c) is one site.
        const std::string text = cat({emit(left, c, true), e.op, emit(right, c, true)});
        // A product that is itself a factor stays bare; the enclosing product's barrier covers it.
        if (factor) return text;
        return take_site(e, nullptr, "behind the barrier") ? rounded(text) : text;
      }
    }
    // Everything else, including sums kept or not chosen, emits its operands in order.
    return cat({emit(left, c, false), e.op, emit(right, c, false)});
  }

  // A site to rewrite: numbered and reported as `done` when chosen. One not
  // chosen, or a compound assignment whose `target` has side effects (it
  // would be evaluated twice), is reported as left and gives false.
  bool take_site(const Expr &e, const Expr *target, const char *done) {
    // The target is checked first, so a refused site uses no number.
    if (target && !pure(target)) {
      report.leftSideEffects++;
      report.sites.push_back(site(0, e, "left, target with side effects"));
      return false;
    }
    const int number = ++siteNumber;
    if (!chosen(number)) {
      report.notChosen++;
      report.sites.push_back(site(number, e, "not chosen"));
      return false;
    }
    report.sites.push_back(site(number, e, done));
    return true;
  }

  // The variable an lvalue writes.
  Symbol *written(const Expr *e) {
    while (e->kind == Expr::index || e->kind == Expr::member || e->kind == Expr::paren) e = e->kids[0].get();
    // Only a plain name is looked up; anything else gives null.
    return e->kind == Expr::name ? lookup(e->op) : nullptr;
  }

  std::string emit_assignment(const Expr &e, const Context &outer) {
    const bool fused = options.variant == Variant::fused;
    const Expr &target = *e.kids[0], &value = *e.kids[1];
    Context c = outer;
    // Fused: assigning to a precise variable keeps the multiply-adds of its value as written.
    if (fused && c.keep == Keep::no)
      if (Symbol *s = written(&target); s && s->precise) c.keep = Keep::precise;
    // x += a*b becomes x=_fma(a,b,x), or fma with the built-in core, and x -= a*b negates a; the
    // target's text is written twice, hence the target check in take_site.
    if (fused && (e.op == "+=" || e.op == "-=") && target.type.floatVector() && fusable_product(&value) &&
        !kept(c, e)) {
      if (take_site(e, &target, "fused")) {
        report.compound++;
        const Expr &product = *strip(&value);
        const std::string tc = emit(target, c, false);
        return cat({tc, "=", fma_site(c, target.type, *product.kids[0], *product.kids[1], target,
                                      e.op == "-=" ? 1 : 0, &tc)});
      }
    }
    if (!fused && (e.op == "*=" || e.op == "/=") && target.type.floatVector()) {
      if (take_site(e, &target, "behind the barrier")) {
        const std::string tc = emit(target, c, false);
        // Unfused: x *= y becomes x=_rounded(x*(y)); the value is emitted as a factor so its own
        // product is not wrapped again.
        return cat({tc, "=", rounded(cat({tc, e.op.substr(0, 1), "(" + emit(value, c, true) + ")"}))});
      }
    }
    return cat({emit(target, c, false), e.op, emit(value, c, false)});
  }

  // --- the output

  std::string helpers() const {
    // The text begins with a newline, which output drops when it places the helpers.
    std::string text;
    // The exact core's overloads (the driver's fma() is written in place).
    if (!fmaSignatures.empty()) {
      // The product of two floats is exact in double; the sum is rounded to
      // double, then to odd from its exact error (two-sum), so that the
      // conversion to float rounds the exact a*b + c once.
      text +=
          "\n// Multiply-adds rounded once (the fused rewriting).\n"
          "float _fmaOnce(float a,float b,float c){precise double p=double(a)*double(b),s=p+double(c),t=s-p,"
          "e=(p-(s-t))+(double(c)-t);uvec2 w=unpackDouble2x32(s);"
          "if(e!=0.lf&&(w.x&1u)==0u&&(w.y&0x7FF00000u)!=0x7FF00000u){if((e>0.lf)==(s>0.lf))w.x+=1u;"
          "else{w.y-=w.x==0u?1u:0u;w.x-=1u;}}return float(packDouble2x32(w));}\n";
      // Vector overloads apply the scalar one per component; size 1 is the scalar itself.
      for (int n : fmaSizes) {
        if (n == 1) continue;
        const std::string v = "vec" + std::to_string(n);
        text += v + " _fmaOnce(" + v + " a," + v + " b," + v + " c){return " + v + "(";
        for (int k = 0; k < n; k++) {
          const char x = "xyzw"[k];
          text += std::string(k ? "," : "") + "_fmaOnce(a." + x + ",b." + x + ",c." + x + ")";
        }
        text += ");}\n";
      }
      // vec3|float|vec3|vec3 gives vec3 _fma(float a,vec3 b,vec3 c){return
      // _fmaOnce(vec3(a),vec3(b),vec3(c));}.
      for (const std::string &signature : fmaSignatures) {
        std::vector<std::string> t;
        // Splits at each |; the last piece runs to the end, since npos minus from takes the rest.
        for (size_t from = 0;;) {
          const size_t bar = signature.find('|', from);
          t.push_back(signature.substr(from, bar - from));
          if (bar == std::string::npos) break;
          from = bar + 1;
        }
        text += t[0] + " _fma(" + t[1] + " a," + t[2] + " b," + t[3] + " c){return _fmaOnce(" + t[0] + "(a)," +
                t[0] + "(b)," + t[0] + "(c));}\n";
      }
    }
    // Written only once a barrier was used; the macros read the uniform uU, which output checks.
    if (roundedUsed) {
      // Macros of built-ins, not functions: the argument of a function is
      // computed apart from the statement, where its precise does not reach.
      text +=
          "\n// Products and quotients behind a barrier no compiler sees through (the unfused rewriting): an\n"
          "// exclusive or with a zero made from the uniform.\n"
          "#define _opaqueZero (floatBitsToUint(min(abs(uU.x)+1.,1.))^0x3F800000u)\n"
          "#define _rounded(x) uintBitsToFloat(floatBitsToUint(x)^_opaqueZero)\n";
    }
    return text;
  }

  // Splices the edits into the tokens; the code tokens between two directives go on one line,
  // joined by append.
  std::string output() {
    if (roundedUsed) {
      // The barrier needs a global uniform float, not a matrix or array, named uU.
      Symbol *u = scopes[0].count("uU") ? &scopes[0]["uU"] : nullptr;
      if (!u || !u->uniform || u->type.base != Type::floatT || u->type.matrix() || u->type.array)
        throw Error("the barrier needs the uniform vec2 uU, declared before the first function");
    }
    std::string out, line;
    auto flush = [&] {
      if (!line.empty()) out += line + "\n";
      line.clear();
    };
    const std::string added = helpers();
    for (size_t i = 0; i < tokens.size();) {
      // Helpers go right before the first function definition, on their own lines, their leading
      // newline dropped.
      if (i == helpersAt && !added.empty()) {
        flush();
        out += added.substr(1);
      }
      // Directives keep a line of their own, flushing the code before them.
      if (tokens[i].kind == Kind::directive) {
        flush();
        out += tokens[i].text + "\n";
        i++;
        continue;
      }
      // Order before a token: moved arguments, then inserted precise with its trailing blank
      // dropped, then the token's replacement or the token itself.
      if (auto h = hoistedAt.find(i); h != hoistedAt.end()) append(line, h->second);
      if (auto in = inserted.find(i); in != inserted.end()) append(line, in->second.substr(0, in->second.size() - 1));
      // A replacement stands for its whole token range; i jumps past it, so nothing starting
      // inside is used.
      if (auto r = replaced.find(i); r != replaced.end()) {
        append(line, r->second.second);
        i = r->second.first;
        continue;
      }
      append(line, tokens[i].text);
      i++;
    }
    flush();
    // Checked after splicing: helpers are needed but there is no function to place them before.
    if (helpersAt == SIZE_MAX && !added.empty()) throw Error("the program has no function to put the helpers before");
    return out;
  }
};

}  // namespace

// One line of counts; the pinning part appears only when any of its counters is non-zero.
std::string Report::summary() const {
  std::string s;
  std::string pinning;
  if (pinnedDeclarations || pinnedParameters || pinnedReturns || hoistedArguments || unpinnedConditions ||
      unpinnedArguments)
    pinning = "; precise: " + std::to_string(pinnedDeclarations) + " declarations, " +
              std::to_string(pinnedParameters) + " out parameters, " + std::to_string(pinnedReturns) + " results, " +
              std::to_string(hoistedArguments) + " call arguments computed first; not pinned: " +
              std::to_string(unpinnedConditions) + " conditions and " + std::to_string(unpinnedArguments) +
              " call arguments with float arithmetic";
  // The fused and unfused runs count different things, so each wording names only its own
  // counters.
  if (variant == Variant::fused) {
    s = std::to_string(fused) + " multiply-adds fused (" + std::to_string(compound) + " of them x += a*b or x -= a*b)";
    if (notChosen) s += ", " + std::to_string(notChosen) + " not chosen";
    s += "; left as written: " + std::to_string(leftPrecise) + " setting a precise variable, " +
         std::to_string(leftConstant) + " in constant initialisers, " + std::to_string(leftMatrix) +
         " adding a matrix product, " + std::to_string(leftSideEffects) + " with a target that has side effects";
  } else {
    s = std::to_string(barriers) + " products and quotients through the barrier";
    if (notChosen) s += ", " + std::to_string(notChosen) + " not chosen";
    s += "; left as written: " +
        std::to_string(leftConstant) + " in constant initialisers, " + std::to_string(leftMatrixProducts) +
        " with a matrix result, " + std::to_string(leftSideEffects) + " with a target that has side effects";
  }
  return s + pinning;
}

// Lexes the whole program, expands macros, then parses and splices; report.variant is set first so
// summary() picks its wording. Any Error thrown ends the rewriting.
std::string rewrite(const std::string &program, const Options &options, Report &report) {
  report.variant = options.variant;
  Preprocessor preprocessor;
  std::vector<Token> tokens = preprocessor.run(lex(program));
  Rewriter rewriter(program, std::move(tokens), options, report);
  return rewriter.run();
}

}  // namespace fuse
