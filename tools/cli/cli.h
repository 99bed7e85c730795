// cli.h - the command lines of the tools: CLI11 parses them and generates
// their --help from the same definitions; a refused command line is said in
// one line on standard error, "<program>: <reason>", with exit status 2.
//
//   CLI::App app{"What the program does.", "songc"};
//   cli_setup(app);                       // before adding subcommands
//   app.add_flag("--check", check, "...");
//   if (const int status = cli_parse(app, argc, argv); status >= 0) return status;
//   ...
//   if (bad) return cli_refuse("songc", "--check and --hash ", "...");
#pragma once
#include <CLI/CLI.hpp>

#include <string>

// Makes `app`, and the subcommands added to it afterwards, say a refused
// command line in one line.
void cli_setup(CLI::App &app);

// Parses the command line. Returns -1 when the program goes on; otherwise
// the status to exit with: 0 after printing the help that was asked for,
// 2 after saying why the command line is refused.
int cli_parse(CLI::App &app, int argc, char **argv);

// Says "<program>: <what><detail>" in one line on standard error; returns
// 2, the exit status of a refused command line.
int cli_refuse(const std::string &program, const std::string &what, const std::string &detail = "");

// Refuses an empty value, such as an empty file name.
CLI::Validator cli_nonempty();

// An option taking a whole number written in plain decimal digits, from
// `low` to `high`: a sign, hexadecimal, an exponent or a fraction is
// refused rather than read as some other number.
CLI::Option *cli_whole(CLI::App &app, const std::string &name, int *value, int low, int high,
                       const std::string &description);
