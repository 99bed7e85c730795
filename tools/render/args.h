// args.h - what the commands of intro-render share in reading their command
// lines (cli.h): a refusal in one line, plain decimal numbers, and where a
// file name is needed.
//
//   double time = 0;
//   add_decimal(cmd, "--time", &time, "SECONDS", "the music time")->required();
//   add_path(cmd, "--out", &out, "FILE.png", "the picture to write")->required();
//   ... parsed ...
//   if (time > 200) return usage_error("--time is 200 s at most, not ", "...");
#pragma once
#include <string>

#include "cli.h"

// Says "intro-render: <what><detail>" in one line; returns the exit status of
// a refused command line (2).
int usage_error(const std::string &what, const std::string &detail = "");

// Parses a plain decimal number that fills the whole argument: an optional
// sign, digits and at most one decimal point; no exponent, no hexadecimal,
// nothing that is not finite. Returns 0 when the text is not one.
int parse_number(const char *text, double *value);

// An option taking a plain decimal number (parse_number) into `value`.
CLI::Option *add_decimal(CLI::App *cmd, const std::string &name, double *value, const std::string &type,
                         const std::string &description);

// Parses two whole numbers joined by `separator` ("1920x1080", "2/5") that
// fill the whole text, each from `low` to `high`. Returns 0 when the text is
// not that.
int parse_pair(const char *text, char separator, long low, long high, long *first, long *second);

// An output size: WIDTHxHEIGHT, each a whole number from 16 to 8192.
struct OutputSize {
  int width = 800, height = 600;
};
CLI::Option *add_size(CLI::App *cmd, const std::string &name, OutputSize *size, const std::string &description);

// An option taking a file or folder name, which must not be empty.
CLI::Option *add_path(CLI::App *cmd, const std::string &name, std::string *value, const std::string &type,
                      const std::string &description);
