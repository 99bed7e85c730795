// sine-check: the show's sine arguments for a renderer outside this process
// (a browser), and its results against the correctly rounded sine.
//
//   sine-check --write-args FILE         the arguments, little-endian floats
//   sine-check --compare ARGS RESULTS    each result against sin(argument)
//                                        correctly rounded; exit 0 when all
//                                        equal bit for bit, 1 when not, 2
//                                        when a file cannot be read or written
#include <cstdio>
#include <cstring>
#include <vector>

#include "sine_reference.h"

namespace {

bool read_floats(const char *path, std::vector<float> &out) {
  FILE *file = std::fopen(path, "rb");
  if (!file) return false;
  float value;
  while (std::fread(&value, 4, 1, file) == 1) out.push_back(value);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

int compare(const char *argsPath, const char *resultsPath) {
  std::vector<float> args, results;
  if (!read_floats(argsPath, args) || !read_floats(resultsPath, results)) {
    std::fprintf(stderr, "sine-check: cannot read %s or %s\n", argsPath, resultsPath);
    return 2;
  }
  if (args.size() != results.size()) {
    std::fprintf(stderr, "sine-check: %zu arguments but %zu results\n", args.size(), results.size());
    return 1;
  }
  size_t wrong = 0;
  for (size_t i = 0; i < args.size(); i++) {
    float want = sine_reference(args[i]);
    if (std::memcmp(&want, &results[i], 4) == 0) continue;
    if (++wrong <= 10) std::printf("sin %a: %a, correctly rounded %a\n", args[i], results[i], want);
  }
  std::printf("%zu of %zu results differ from the correctly rounded sine\n", wrong, args.size());
  return wrong ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && !std::strcmp(argv[1], "--write-args")) {
    std::vector<float> args = sine_arguments();
    FILE *file = std::fopen(argv[2], "wb");
    bool ok = file && std::fwrite(args.data(), 4, args.size(), file) == args.size();
    if (file && std::fclose(file) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "sine-check: cannot write %s\n", argv[2]);
    return ok ? 0 : 2;
  }
  if (argc == 4 && !std::strcmp(argv[1], "--compare")) return compare(argv[2], argv[3]);
  std::fprintf(stderr, "usage: sine-check --write-args FILE | --compare ARGS RESULTS\n");
  return 2;
}
