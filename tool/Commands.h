#pragma once

// The subcommands of the xolr4 command. Each takes the arguments after its
// own name (argv[0] is the subcommand's name), prints its own --help, and
// returns the process's exit status: 0 success, 1 a failure or a problem
// found, 2 a mistake in the command line.

namespace xolr4::tool {

int runNew(int argc, char** argv);
int runCheck(int argc, char** argv);
int runTry(int argc, char** argv);
int runInstall(int argc, char** argv);
int runUninstall(int argc, char** argv);
int runStatus(int argc, char** argv);
int runSet(int argc, char** argv);
int runMute(int argc, char** argv);
int runSolo(int argc, char** argv);
int runUnmute(int argc, char** argv);
int runSave(int argc, char** argv);
int runIdentify(int argc, char** argv);
int runServe(int argc, char** argv);

} // namespace xolr4::tool
