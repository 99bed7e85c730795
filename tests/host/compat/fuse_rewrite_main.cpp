// fuse-rewrite: the show's fragment program with every multiply-add fused,
// or with none that can be (fuse_rewrite.h says how).
//
//   fuse-rewrite [--core=exact|builtin] [--only=N,M-K,...] [--reorderable] [--sites] fused|unfused IN OUT
//
// IN is the program as the build joins it (build/<preset>/intro.joined.frag,
// the sections as written; the small build/<preset>/intro.frag draws the
// same); OUT is written whole or not at all. One line on stdout says what
// was done; --sites adds one line per site rewritten or left as written,
// with its number, its place in IN (line:column) and its text as written
// there (macros as called). --only rewrites the
// numbered sites alone (for finding which of them moves the picture;
// --only=0 rewrites none, which leaves the program pinned alone);
// --core=builtin computes the fused multiply-adds with the driver's fma()
// instead of exactly; --reorderable leaves out the precise qualifiers that
// pin the order of evaluation (fuse_rewrite.h). Exit status 0 when written, 1 when the program cannot
// be rewritten (the reason on stderr), 2 for a wrong command line or a file
// that cannot be read or written.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "fuse_rewrite.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: fuse-rewrite [--core=exact|builtin] [--only=N,M-K,...] [--reorderable] [--sites] fused|unfused IN "
               "OUT\n");
  return 2;
}

// "3,7-9" as 3, 7, 8, 9; "0" as 0, which no site has.
bool numbers(const std::string &list, std::vector<int> &out) {
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    try {
      size_t used = 0;
      const int from = std::stoi(item, &used);
      int to = from;
      if (used < item.size()) {
        if (item[used] != '-') return false;
        size_t rest = 0;
        to = std::stoi(item.substr(used + 1), &rest);
        if (used + 1 + rest != item.size()) return false;
      }
      if (from < 0 || to < from || (from == 0 && to != 0)) return false;
      for (int n = from; n <= to; n++) out.push_back(n);
    } catch (const std::exception &) {
      return false;
    }
  }
  return !out.empty();
}

}  // namespace

int main(int argc, char **argv) {
  fuse::Options options;
  bool sites = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--core=exact") options.core = fuse::FmaCore::exact;
    else if (a == "--core=builtin") options.core = fuse::FmaCore::builtin;
    else if (a.rfind("--only=", 0) == 0) {
      if (!numbers(a.substr(7), options.only)) return usage();
    } else if (a == "--sites") sites = true;
    else if (a == "--reorderable") options.pinOrder = false;
    else if (a.rfind("--", 0) == 0) return usage();
    else args.push_back(a);
  }
  if (args.size() != 3) return usage();
  if (args[0] == "fused") options.variant = fuse::Variant::fused;
  else if (args[0] == "unfused") options.variant = fuse::Variant::unfused;
  else return usage();

  std::ifstream in(args[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fuse-rewrite: cannot read %s\n", args[1].c_str());
    return 2;
  }
  std::stringstream program;
  program << in.rdbuf();

  fuse::Report report;
  std::string text;
  try {
    text = fuse::rewrite(program.str(), options, report);
  } catch (const fuse::Error &e) {
    std::fprintf(stderr, "fuse-rewrite: %s:%s\n", args[1].c_str(), e.what());
    return 1;
  }

  const std::string temporary = args[2] + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "fuse-rewrite: cannot write %s\n", temporary.c_str());
      std::remove(temporary.c_str());
      return 2;
    }
  }
  if (std::rename(temporary.c_str(), args[2].c_str()) != 0) {
    std::fprintf(stderr, "fuse-rewrite: cannot write %s\n", args[2].c_str());
    std::remove(temporary.c_str());
    return 2;
  }
  std::printf("%s: %s\n", args[0].c_str(), report.summary().c_str());
  if (sites)
    for (const std::string &s : report.sites) std::printf("  %s\n", s.c_str());
  return 0;
}
