// commands.h - the commands of intro-render as its entry (render.cpp) sees
// them. Each defines its options on the subcommand it is given, from which
// CLI11 both parses the command line and writes the command's --help, and
// returns what runs the command once they are parsed: its exit status, 0
// done, 1 failed at the work, 2 refused arguments.
//
//   CLI::App *cmd = app.add_subcommand("wav", "the song as a WAV file");
//   CommandRun run = define_wav(cmd);
//   ... parsed, cmd chosen ...
//   return run();
#pragma once
#include <functional>

#include "cli.h"

using CommandRun = std::function<int()>;

CommandRun define_frame(CLI::App *cmd);   // still.cpp
CommandRun define_video(CLI::App *cmd);   // capture.cpp
CommandRun define_frames(CLI::App *cmd);  // capture.cpp
CommandRun define_join(CLI::App *cmd);    // capture.cpp
CommandRun define_bench(CLI::App *cmd);   // bench.cpp
CommandRun define_wav(CLI::App *cmd);     // sound.cpp
CommandRun define_sound(CLI::App *cmd);   // sound.cpp
