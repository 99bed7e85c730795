// The fused and unfused rewritings as text: what each makes of the forms of
// multiply-add the language has, of what must stay as written, and of what
// it cannot handle.
#include <gtest/gtest.h>

#include <string>

#include "fuse_rewrite.h"

namespace {

// Declarations the cases use: floats, vectors, a matrix, integers, a struct,
// a function, a macro and the show's rounding macro R (a value rounded as it
// stands: nothing is fused across it).
const char prefix[] =
    "#version 430\n"
    "#define MAD(x,y,z) x*y+z\n"
    "#define R(x) min(x, bound)\n"
    "layout(location=1)uniform vec2 uU;\n"
    "float a,b,c,bound;vec3 u,v,w;mat3 m;int i,j;uint k;struct S{float x;vec2 y;};S s;\n"
    "vec3 g(float x){return vec3(x);}\n"
    "void main(){";

// The rewritten body of main.
std::string rewritten(const std::string &body, fuse::Variant variant, fuse::Report &report,
                      std::vector<int> only = {}) {
  fuse::Options options;
  options.variant = variant;
  options.only = only;
  const std::string text = fuse::rewrite(prefix + body + "}", options, report);
  const size_t from = text.find("void main(){");
  if (from == std::string::npos) return "(no main in: " + text + ")";
  std::string out = text.substr(from + 12);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out.substr(0, out.size() - 1);
}

std::string rewritten(const std::string &body, fuse::Variant variant) {
  fuse::Report report;
  return rewritten(body, variant, report);
}

struct Case {
  const char *what, *body, *fused, *unfused;
};

const Case cases[] = {
    {"product first", "c=a*b+c;", "c=_fma(a,b,c);", "c=_rounded(a*b)+c;"},
    {"product second", "c=c+a*b;", "c=_fma(a,b,c);", "c=c+_rounded(a*b);"},
    {"product less a value", "c=a*b-c;", "c=_fma(a,b,-(c));", "c=_rounded(a*b)-c;"},
    {"value less a product", "c=c-a*b;", "c=_fma(-(a),b,c);", "c=c-_rounded(a*b);"},
    {"product in parentheses", "c=(a*b)+c;", "c=_fma(a,b,c);", "c=(_rounded(a*b))+c;"},
    {"negated factor", "c=-a*b+c;", "c=_fma(-a,b,c);", "c=_rounded(-a*b)+c;"},
    {"scalar times vector plus scalar", "u=a*v+1.;", "u=_fma(a,v,1.);", "u=_rounded(a*v)+1.;"},
    {"vector times vector plus vector", "u=v*w+u;", "u=_fma(v,w,u);", "u=_rounded(v*w)+u;"},
    {"whole numbers converted", "c=2*a+1;", "c=_fma(2,a,1);", "c=_rounded(2*a)+1;"},
    {"compound addition", "u+=a*v;", "u=_fma(a,v,u);", "u+=_rounded(a*v);"},
    {"compound subtraction", "u-=v*w;", "u=_fma(-(v),w,u);", "u-=_rounded(v*w);"},
    // The arguments of _fma, a function, computed into precise variables
    // first: the precise of the statement does not reach them.
    {"two products: the left one fused", "c=a*b+c*a;", "{precise float _arg1=c*a;c=_fma(a,b,_arg1);}",
     "c=_rounded(a*b)+_rounded(c*a);"},
    {"sum of three", "c=a*b+c*a+b;", "{precise float _arg1=c*a;c=_fma(a,b,_arg1)+b;}",
     "c=_rounded(a*b)+_rounded(c*a)+b;"},
    {"product of a product", "c=a*b*c+a;", "{precise float _arg1=a*b;c=_fma(_arg1,c,a);}", "c=_rounded(a*b*c)+a;"},
    {"quotient", "c=a/b+c;", "c=a/b+c;", "c=_rounded(a/b)+c;"},
    {"product of a quotient", "c=a/b*c;", "c=a/b*c;", "c=_rounded(a/b*c);"},
    {"compound product and quotient", "c*=a+b;u/=c;", "c*=a+b;u/=c;", "c=_rounded(c*(a+b));u=_rounded(u/(c));"},
    {"whole numbers stay", "i=i*j+i;k=k*k+k;", "i=i*j+i;k=k*k+k;", "i=i*j+i;k=k*k+k;"},
    {"matrix product not fused", "u=m*v+w;", "u=m*v+w;", "u=_rounded(m*v)+w;"},
    {"matrix result left", "m=m*m;", "m=m*m;", "m=m*m;"},
    {"precise declaration", "precise float p=a*b+c;", "precise float p=a*b+c;", "precise float p=_rounded(a*b)+c;"},
    {"precise variable set", "precise float p;p=a*b+c;", "precise float p;p=a*b+c;",
     "precise float p;p=_rounded(a*b)+c;"},
    {"constant", "const float q=2.*3.+1.;", "const float q=2.*3.+1.;", "const float q=2.*3.+1.;"},
    {"ternary, swizzle and index", "c=(a>b?u:v).x*w[1]+c;", "c=_fma((a>b?u:v).x,w[1],c);",
     "c=_rounded((a>b?u:v).x*w[1])+c;"},
    {"function result", "u=g(a)*b+v;", "u=_fma(g(a),b,v);", "u=_rounded(g(a)*b)+v;"},
    {"struct members", "c=s.x*s.y.x+c;", "c=_fma(s.x,s.y.x,c);", "c=_rounded(s.x*s.y.x)+c;"},
    {"macro", "c=MAD(a,b,c);", "c=_fma(a,b,c);", "c=_rounded(a*b)+c;"},
    // R rounds its argument before anything outside takes it: a product in
    // R is never fused with a sum outside, a multiply-add inside is fused
    // there, and R's value may be a factor like any other.
    {"product rounded by R, then a sum", "c=R(a*b)+c;", "c=min(a*b,bound)+c;", "c=min(_rounded(a*b),bound)+c;"},
    {"R added to", "c+=R(a*v).x;u-=R(v*w);", "c+=min(a*v,bound).x;u-=min(v*w,bound);",
     "c+=min(_rounded(a*v),bound).x;u-=min(_rounded(v*w),bound);"},
    {"multiply-add inside R", "c=R(a*b+c);", "c=min(_fma(a,b,c),bound);", "c=min(_rounded(a*b)+c,bound);"},
    {"R as a factor", "c=R(a)*b+c;", "c=_fma(min(a,bound),b,c);", "c=_rounded(min(a,bound)*b)+c;"},
    {"loop and condition", "for(float t=0.;t<a*b+c;t+=1.)if(t*t-a>0.)c+=t*t;",
     "for(precise float t=0.;t<_fma(a,b,c);t+=1.)if(_fma(t,t,-(a))>0.)c=_fma(t,t,c);",
     "for(precise float t=0.;t<_rounded(a*b)+c;t+=1.)if(_rounded(t*t)-a>0.)c+=_rounded(t*t);"},
    {"target with side effects", "u[i++]+=a*b;", "u[i++]+=a*b;", "u[i++]+=_rounded(a*b);"},
    {"directive kept", "\n#ifndef BLUR\nc=a*b+c;\n#endif\n", "\n#ifndef BLUR\nc=_fma(a,b,c);\n#endif\n",
     "\n#ifndef BLUR\nc=_rounded(a*b)+c;\n#endif\n"},
};

TEST(FuseRewrite, EachFormAsEachVariantWritesIt) {
  for (const Case &k : cases) {
    EXPECT_EQ(rewritten(k.body, fuse::Variant::fused), k.fused) << k.what;
    EXPECT_EQ(rewritten(k.body, fuse::Variant::unfused), k.unfused) << k.what;
  }
}

TEST(FuseRewrite, ReportCountsWhatIsFusedAndWhatIsLeft) {
  fuse::Report report;
  rewritten("precise float p=a*b+c;u=m*v+w;u[i++]+=a*b;c=a*b+c;u+=a*v;const float q=a*b+c;", fuse::Variant::fused,
            report);
  EXPECT_EQ(report.fused, 2);
  EXPECT_EQ(report.compound, 1);
  EXPECT_EQ(report.leftPrecise, 1);
  EXPECT_EQ(report.leftMatrix, 1);
  EXPECT_EQ(report.leftSideEffects, 1);
  EXPECT_EQ(report.leftConstant, 1);
  EXPECT_EQ(report.sites.size(), 6u);

  fuse::Report unfused;
  rewritten("c=a*b*c+a/b;m=m*m;const float q=a*b;c*=a;", fuse::Variant::unfused, unfused);
  EXPECT_EQ(unfused.barriers, 3);
  EXPECT_EQ(unfused.leftMatrixProducts, 1);
  EXPECT_EQ(unfused.leftConstant, 1);
}

// Each site is quoted as the program writes it, macros as called, so that
// it can be found in the sources: its line, and its text from the first
// token to the last.
TEST(FuseRewrite, SitesAreQuotedAsWritten) {
  fuse::Report report;
  rewritten("\nc = R(a) * b  // the rounded factor\n  + c;\nu = MAD(a, v, w);\nc = R(a * b + c);\nc = " + std::string(
                "(a + b) * (a - b) / (a + b + c) + (b - a) * (c - a) / (a - b - c) + (a + c) * (b + c) / (a * b * c) + s.x * a;"),
            fuse::Variant::fused, report);
  // A long one as its beginning and its end.
  const std::vector<std::string> sites = {
      "#1 9:3 fused: R(a) * b + c", "#2 10:5 fused: MAD(a, v, w)", "#3 11:5 fused: a * b + c",
      "#4 12:105 fused: (a + b) * (a - b) / (a + b + c) + (b - a) * (c - a) / (a - b ... ) * (b + c) / (a * b * c) + s.x * a"};
  EXPECT_EQ(report.sites, sites);
}

TEST(FuseRewrite, OnlyTheChosenSitesAreRewritten) {
  const char body[] = "c=a*b+c;u=a*v+w;u+=v*w;c*=a;";
  struct Choice {
    fuse::Variant variant;
    std::vector<int> only;
    const char *text;
    int rewritten, notChosen;
  } choices[] = {
      {fuse::Variant::fused, {2}, "c=a*b+c;u=_fma(a,v,w);u+=v*w;c*=a;", 1, 2},
      {fuse::Variant::fused, {1, 3}, "c=_fma(a,b,c);u=a*v+w;u=_fma(v,w,u);c*=a;", 2, 1},
      {fuse::Variant::unfused, {2, 4}, "c=a*b+c;u=_rounded(a*v)+w;u+=v*w;c=_rounded(c*(a));", 2, 2},
      {fuse::Variant::unfused, {3}, "c=a*b+c;u=a*v+w;u+=_rounded(v*w);c*=a;", 1, 3},
  };
  for (const Choice &k : choices) {
    fuse::Report report;
    EXPECT_EQ(rewritten(body, k.variant, report, k.only), k.text);
    EXPECT_EQ(k.variant == fuse::Variant::fused ? report.fused : report.barriers, k.rewritten) << k.text;
    EXPECT_EQ(report.notChosen, k.notChosen) << k.text;
  }
}

// Every float variable, out parameter and result precise, and the float
// arguments of calls computed into precise variables first (a split
// declaration where a later initialiser has them), so that no compiler may
// reorder what the rewriting leaves as written; what is not float, and what
// already is precise, const, uniform or an input, as it was.
TEST(FuseRewrite, PinsTheOrderOfEveryFloatComputation) {
  const char program[] =
      "#version 430\n"
      "layout(location=1)uniform vec2 uU;in vec2 p;layout(location=0)out vec4 o;float g=1.;int n=2;"
      "const float k=3.;precise float q;\n"
      "vec2 f(vec2 x,inout float y,int i){y=y+1.;return x+y;}\n"
      "int h(float x){return int(x);}\n"
      "float m(float x){return float(h(x/2.+x));}\n"
      "void e(float x,out float y){y=x;}\n"
      "void main(){float a=p.x+p.y;if(a+g>k)a=2.;for(float t=0.;t<1.;t+=.5)a+=t;e(a*g,a);a=a+float(h(a/g+a));"
      "float b=1.,d=float(h(b/g+b));o=vec4(f(p,a,n),a,h(a));}\n";
  const char pinned[] =
      "#version 430\n"
      "layout(location=1)uniform vec2 uU;in vec2 p;precise layout(location=0)out vec4 o;precise float g=1.;int n=2;"
      "const float k=3.;precise float q;"
      "vec2 f(vec2 x,precise inout float y,int i){y=y+1.;{precise vec2 _value=x+y;return _value;}}"
      "int h(float x){return int(x);}"
      "float m(float x){{precise float _arg1=x/2.+x;precise float _value=float(h(_arg1));return _value;}}"
      "void e(float x,precise out float y){y=x;}"
      "void main(){precise float a=p.x+p.y;if(a+g>k)a=2.;for(precise float t=0.;t<1.;t+=.5)a+=t;e(a*g,a);"
      "{precise float _arg2=a/g+a;a=a+float(h(_arg2));}"
      "precise float b=1.;precise float _arg3=b/g+b;precise float d=float(h(_arg3));o=vec4(f(p,a,n),a,h(a));}\n";
  fuse::Options options;
  fuse::Report report;
  const std::string text = fuse::rewrite(program, options, report);
  // Everything but the directives on one line, as the build's program is.
  EXPECT_EQ(text, pinned);
  EXPECT_EQ(report.pinnedDeclarations, 5);
  EXPECT_EQ(report.pinnedParameters, 2);
  EXPECT_EQ(report.pinnedReturns, 2);
  EXPECT_EQ(report.hoistedArguments, 3);
  EXPECT_EQ(report.unpinnedConditions, 1);  // a+g>k
  EXPECT_EQ(report.unpinnedArguments, 1);   // a*g, beside e's write of a

  options.pinOrder = false;
  fuse::Report unpinned;
  const std::string asWritten = fuse::rewrite(program, options, unpinned);
  EXPECT_EQ(asWritten.find("precise float g"), std::string::npos) << asWritten;
  EXPECT_EQ(unpinned.pinnedDeclarations + unpinned.pinnedParameters + unpinned.pinnedReturns, 0);
}

// The helpers added: one _fma overload per combination of operand types met
// and the exact core for each vector size; the driver's fma() written in
// place, its operands converted where their types differ; the barrier as
// macros of built-ins.
TEST(FuseRewrite, HelpersMatchTheOperandTypes) {
  fuse::Options options;
  fuse::Report report;
  const std::string program = std::string(prefix) + "u=a*v+1.;c=2*a+c;}";
  const std::string fused = fuse::rewrite(program, options, report);
  for (const char *helper : {"vec3 _fma(float a,vec3 b,float c){return _fmaOnce(vec3(a),vec3(b),vec3(c));}",
                             "float _fma(int a,float b,float c){return _fmaOnce(float(a),float(b),float(c));}",
                             "vec3 _fmaOnce(vec3 a,vec3 b,vec3 c)", "float _fmaOnce(float a,float b,float c)"})
    EXPECT_NE(fused.find(helper), std::string::npos) << helper << " missing from\n" << fused;
  // Before the first function, after the uniform they read.
  EXPECT_LT(fused.find("uniform vec2 uU"), fused.find("_fmaOnce"));
  EXPECT_LT(fused.find("_fmaOnce"), fused.find("vec3 g(float x)"));

  options.core = fuse::FmaCore::builtin;
  const std::string builtin = fuse::rewrite(program, options, report);
  EXPECT_NE(builtin.find("void main(){u=fma(vec3(a),v,vec3(1.));c=fma(float(2),a,c);}"), std::string::npos)
      << builtin;
  EXPECT_EQ(builtin.find("_fma"), std::string::npos);

  options.variant = fuse::Variant::unfused;
  const std::string unfused = fuse::rewrite(program, options, report);
  for (const char *helper : {"\n#define _opaqueZero (floatBitsToUint(min(abs(uU.x)+1.,1.))^0x3F800000u)\n",
                             "\n#define _rounded(x) uintBitsToFloat(floatBitsToUint(x)^_opaqueZero)\n"})
    EXPECT_NE(unfused.find(helper), std::string::npos) << helper << " missing from\n" << unfused;
}

// What it cannot read is an error with the place, never a guess.
TEST(FuseRewrite, RefusesWhatItCannotType) {
  struct Refusal {
    const char *program, *message;
  } refusals[] = {
      {"#version 430\nvoid main(){float a=b*2.+1.;}", "2:21: unknown name b"},
      {"#version 430\nvoid main(){float a=frobnicate(1.)*2.+1.;}", "unknown function frobnicate"},
      {"#version 430\n#ifdef X\n#define Y 1\n#endif\nvoid main(){}", "inside a conditional section"},
      {"#version 430\nvoid main(){float _fmaX=1.;}", "already has a name beginning with _fma"},
      {"#version 430\nvoid main(){float a=1.;a=a*a;}", "the barrier needs the uniform vec2 uU"},
      {"#version 430\nvoid main(){vec2 a=vec2(1);float b=a.z;}", "swizzle z of vec2"},
  };
  for (const Refusal &r : refusals) {
    fuse::Options options;
    options.variant = fuse::Variant::unfused;
    fuse::Report report;
    try {
      fuse::rewrite(r.program, options, report);
      ADD_FAILURE() << "rewritten: " << r.program;
    } catch (const fuse::Error &e) {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
