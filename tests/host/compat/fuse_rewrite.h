// fuse_rewrite.h - the show's fragment program rewritten so that its
// multiply-adds are all fused, or none of them can be.
//
//   fuse::Options options{fuse::Variant::fused};
//   fuse::Report report;
//   std::string text = fuse::rewrite(program, options, report);  // throws fuse::Error
//
// GLSL lets a compiler contract a*b + c into one fused multiply-add (one
// rounding instead of two). The rewriting makes both choices explicit:
//
//   fused    every a*b + c, c + a*b, a*b - c and c - a*b of float scalars
//            and vectors, and x += a*b, x -= a*b, becomes a call of _fma, an
//            overload the rewriting adds for the operand types that computes
//            the exact a*b + c rounded once. The exact core needs no fused
//            operation of the driver: the product of two floats is exact in
//            double, the sum is rounded to double and then, from its exact
//            rounding error, to odd, so that the conversion to float rounds
//            the exact value once (rounding to odd with two or more spare
//            bits makes the second rounding the correct one). With
//            FmaCore::builtin the core is GLSL's fma(), which a driver may
//            compute as two operations (Mesa's llvmpipe does).
//            Left as written: statements that set a `precise` variable
//            (the compiler may not fuse them), const and global
//            initialisers (constant expressions), and sums of matrix
//            products (noted in the report).
//   unfused  the result of every float product and quotient (scalars and
//            vectors, matrix-vector products included) passes through
//            _rounded, which returns its argument unchanged bit for bit but
//            through an exclusive or with a zero made from the uniform uU,
//            so that no compiler can see the product behind it and fuse it
//            with an addition. x *= y and x /= y become x = _rounded(x * y).
//            A product that is itself a factor or a dividend is left alone:
//            only an addition can fuse with it.
//
// Both pin the order of evaluation (Options::pinOrder): every float
// variable, global and out or inout parameter is declared precise, and each
// float function's result is returned through a precise variable, so that
// no compiler may reorder or fuse what the rewriting left as written.
// Without that, a compiler picks its own order around the helper calls
// (Mesa regroups sums depending on what their terms are made of), and the
// two variants would differ by more than the fusing. Mesa computes the
// arguments of a function call apart from the statement around it, where
// precise does not reach: so the float arguments of calls (the program's
// own functions' and _fma's) are computed into precise variables before the
// statement, and the barrier is a macro of built-ins. What no variable holds
// stays reorderable, and the report lists it: float arithmetic in
// conditions (if, loops, switch), and arguments that cannot be moved (in a
// condition, or beside a write they could be moved across).
//
// The program is tokenised (preprocessor lines kept as they are, macros
// expanded, conditional sections parsed as if all were present), parsed with
// C's operator precedence, and typed: declarations, function parameters and
// return types, constructors, swizzles, indexing, structs and the built-in
// functions' result types. A name or function it does not know is an error,
// never a guess.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

namespace fuse {

enum class Variant { fused, unfused };
// How the fused helpers compute a*b + c: exactly, rounded once (double and
// rounding to odd), or with the driver's fma().
enum class FmaCore { exact, builtin };

struct Options {
  Variant variant = Variant::fused;
  FmaCore core = FmaCore::exact;
  // When not empty, only the sites whose numbers (1 up, in the order of
  // the report) are listed are rewritten: multiply-adds fused, or products
  // put behind the barrier; the others stay as written. For finding which
  // of them moves a picture.
  std::vector<int> only;
  // Every float variable, parameter and function result precise (above).
  bool pinOrder = true;
};

struct Report {
  Variant variant = Variant::fused;
  int fused = 0;            // multiply-adds written as _fma calls
  int compound = 0;         //   of them, x += a*b or x -= a*b
  int notChosen = 0;        // sites left out by Options::only
  int leftPrecise = 0;      // in statements that set a precise variable
  int leftConstant = 0;     // in const and global initialisers
  int leftMatrix = 0;       // a matrix product added to something
  int leftSideEffects = 0;  // x += a*b whose x has side effects
  int barriers = 0;         // products and quotients through _rounded
  int leftMatrixProducts = 0;  // products whose result is a matrix
  int pinnedDeclarations = 0;  // declarations of float variables made precise
  int pinnedParameters = 0;    // float out and inout parameters made precise
  int pinnedReturns = 0;       // float results returned through a precise variable
  int unpinnedConditions = 0;  // conditions with float arithmetic, left reorderable
  int hoistedArguments = 0;    // float arguments of calls computed into precise variables first
  int unpinnedArguments = 0;   // float arguments of calls where that cannot be done
  // One line per site rewritten or left as written: its number (sites that
  // Options::only can choose), place (line:column of the operator in the
  // program), what was done and its text as the program writes it (macros
  // as called, comments left out).
  std::vector<std::string> sites;
  std::string summary() const;
};

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string rewrite(const std::string &program, const Options &options, Report &report);

}  // namespace fuse
