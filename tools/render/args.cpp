#include "args.h"

#include <cmath>
#include <cstdlib>

int usage_error(const std::string &what, const std::string &detail) { return cli_refuse("intro-render", what, detail); }

int parse_number(const char *text, double *value) {
  const char *p = text + (*text == '-' || *text == '+');
  int digits = 0, points = 0;
  for (; *p; p++) {
    if (*p >= '0' && *p <= '9') digits++;
    else if (*p == '.' && !points) points++;
    else return 0;
  }
  if (!digits) return 0;
  *value = std::strtod(text, nullptr);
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
