#include "cli.h"

#include <cstdio>
#include <iostream>

namespace {

// The program's name as it prefixes its messages: that of the outermost app.
std::string program_name(const CLI::App *app) {
  while (app->get_parent()) app = app->get_parent();
  return app->get_name();
}

// CLI11's reasons are one line already, except where they list several
// arguments; those lines are joined.
std::string one_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (char &c : text)
    if (c == '\n') c = ' ';
  return text;
}

}  // namespace

void cli_setup(CLI::App &app) {
  // An option given twice takes its last value, as a later word on a
  // command line overrides an earlier one.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.failure_message([](const CLI::App *failed, const CLI::Error &e) {
    return program_name(failed) + ": " + one_line(e.what()) + "\n";
  });
}

int cli_parse(CLI::App &app, int argc, char **argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // Help goes to standard output with status 0; anything else is refused.
    return app.exit(e, std::cout, std::cerr) == 0 ? 0 : 2;
  }
  return -1;
}

int cli_refuse(const std::string &program, const std::string &what, const std::string &detail) {
  std::fprintf(stderr, "%s: %s%s\n", program.c_str(), what.c_str(), one_line(detail).c_str());
  return 2;
}

CLI::Validator cli_nonempty() {
  return CLI::Validator([](const std::string &value) { return value.empty() ? std::string("must not be empty") : std::string(); },
                        "", "NONEMPTY");
}

CLI::Option *cli_whole(CLI::App &app, const std::string &name, int *value, int low, int high,
                       const std::string &description) {
  auto convert = [name, value, low, high](const std::string &text) {
    long long n = 0;
    bool digits = !text.empty() && text.size() <= 10;
    for (const char c : text) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) n = 10 * n + (c - '0');
    }
    if (!digits || n < low || n > high)
      throw CLI::ValidationError(name, "needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                                           ", not " + text);
    *value = static_cast<int>(n);
  };
  return app.add_option_function<std::string>(name, convert, description)->type_name("N");
}
