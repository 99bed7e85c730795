// intro-render: the show's frames and sound without a window.
//
//   intro-render COMMAND [OPTIONS]     the commands below
//   intro-render [COMMAND] --help      what a command does and its options
//
// This entry holds the table of commands and hands the command line to the
// one chosen; each command defines its options (commands.h) and uses what
// they all share: args.h for the command line, prepare.h for the windowless
// context and the song, output.h for what it leaves on disk. Outputs of
// every command are claimed before the work, never replace an existing one
// without --force, and are not left behind on failure.
#include <cstdio>
#include <iterator>

#include "cli.h"
#include "commands.h"
#include "output.h"

namespace {

struct Command {
  const char *name;
  const char *purpose;
  CommandRun (*define)(CLI::App *cmd);
};

const Command commands[] = {
    {"frame", "Render one frame at a music time into a PNG file", define_frame},
    {"video", "Capture the show with its sound as a video, through ffmpeg", define_video},
    {"frames", "Capture the show as a folder of PNG frames", define_frames},
    {"join", "Join the pieces of a capture (video --part) into one video with its sound", define_join},
    {"bench", "Measure what each pass of one frame costs on this OpenGL", define_bench},
    {"wav", "Write the song as a WAV file", define_wav},
    {"sound", "Print the song's levels per bar, and draw its spectrogram", define_sound},
};

}  // namespace

int main(int argc, char **argv) {
  output_guard_signals();
  CLI::App app{"The show's frames and sound without a window. An existing output is kept unless --force.\n"
               "Exit status: 0 done, 1 failed, 2 refused arguments.",
               "intro-render"};
  cli_setup(app);
  app.require_subcommand(0, 1);
  CommandRun runs[std::size(commands)];
  CLI::App *chosen[std::size(commands)];
  for (size_t i = 0; i < std::size(commands); i++) {
    chosen[i] = app.add_subcommand(commands[i].name, commands[i].purpose);
    runs[i] = commands[i].define(chosen[i]);
  }
  // `intro-render help` as well as --help.
  CLI::App *help = app.add_subcommand("help", "List the commands");
  if (const int status = cli_parse(app, argc, argv); status >= 0) return status;
  for (size_t i = 0; i < std::size(commands); i++)
    if (chosen[i]->parsed()) return runs[i]();
  if (!help->parsed()) return cli_refuse("intro-render", "missing command; intro-render --help lists them");
  // The help of the program, not of `help` itself.
  std::fputs(app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal).c_str(), stdout);
  return 0;
}
