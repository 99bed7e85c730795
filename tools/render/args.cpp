/*
 * Reads intro-render's command-line values by hand. Numbers and pairs are checked character by
 * character before anything is converted. The add_* helpers register CLI11 options whose
 * conversion runs these checks and throws CLI11's ValidationError on a refusal, so CLI11 reports
 * the bad text itself.
 */
#include "args.h"

#include <cmath>
#include <cstdlib>

int usage_error(const std::string &what, const std::string &detail) { return cli_refuse("intro-render", what, detail); }

int parse_number(const char *text, double *value) {
  // The sign is skipped only for the scan; strtod below reads the whole text, sign included.
  const char *p = text + (*text == '-' || *text == '+');
  int digits = 0, points = 0;
  for (; *p; p++) {
    if (*p >= '0' && *p <= '9') digits++;
    else if (*p == '.' && !points) points++;
    else return 0;
  }
  // A lone sign or a lone point has no digits, so "-" and "." are refused.
  if (!digits) return 0;
  *value = std::strtod(text, nullptr);
  // A run of digits too long for a double becomes infinite, and is refused here.
  return std::isfinite(*value);
}

CLI::Option *add_decimal(CLI::App *cmd, const std::string &name, double *value, const std::string &type,
                         const std::string &description) {
  // Converted here rather than by CLI11, which would take exponents, and
  // hexadecimal, and round through long double.
  auto convert = [name, value](const std::string &text) {
    if (!parse_number(text.c_str(), value))
      throw CLI::ValidationError(name, "needs a plain decimal number, not " + text);
  };
  return cmd->add_option_function<std::string>(name, convert, description)->type_name(type);
}

CLI::Option *add_path(CLI::App *cmd, const std::string &name, std::string *value, const std::string &type,
                      const std::string &description) {
  return cmd->add_option(name, *value, description)->type_name(type)->check(cli_nonempty());
}

// One whole number from low to high, ending at `end`; *rest is past that.
static int whole_number(const char *text, char end, long low, long high, long *value, const char **rest) {
  const char *p = text;
  long number = 0;
  // Reading stops once the number exceeds high, which bounds its growth. The check below then
  // refuses it: "10000x600" stops at the x with 10000 > 8192. Leading zeros pass, so "0016" reads
  // as 16.
  for (; *p >= '0' && *p <= '9' && number <= high; p++) number = number * 10 + (*p - '0');
  if (p == text || *p != end || number < low || number > high) return 0;
  *value = number;
  *rest = p + 1;
  return 1;
}

int parse_pair(const char *text, char separator, long low, long high, long *first, long *second) {
  const char *rest = text;
  // The second number must end the text, so anything after it fails.
  return whole_number(rest, separator, low, high, first, &rest) && whole_number(rest, '\0', low, high, second, &rest);
}

CLI::Option *add_size(CLI::App *cmd, const std::string &name, OutputSize *size, const std::string &description) {
  auto convert = [name, size](const std::string &text) {
    long width, height;
    if (!parse_pair(text.c_str(), 'x', 16, 8192, &width, &height))
      throw CLI::ValidationError(name, "needs WIDTHxHEIGHT, each from 16 to 8192 pixels, not " + text);
    // Width and height are stored only after both parse, so a refused text leaves size unchanged.
    size->width = static_cast<int>(width);
    size->height = static_cast<int>(height);
  };
  return cmd->add_option_function<std::string>(name, convert, description)->type_name("WIDTHxHEIGHT");
}
