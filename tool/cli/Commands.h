#pragma once

// The subcommands of the xolr4 command, in the manner of pw-cli's command
// table. Each takes the arguments after its own name (argv[0] is the
// subcommand's name), prints its own --help, and returns the process's exit
// status: 0 success, 1 a failure or a problem found, 2 a mistake in the
// command line. For a mistake it fills `usage` (one sentence) and the caller
// prints it once, in the one format; every other report is the command's.

#include <string>

namespace xolr4::tool {

int runNew(int argc, char** argv, std::string& usage);
int runCheck(int argc, char** argv, std::string& usage);
int runTry(int argc, char** argv, std::string& usage);
int runInstall(int argc, char** argv, std::string& usage);
int runUninstall(int argc, char** argv, std::string& usage);
int runStatus(int argc, char** argv, std::string& usage);
int runSet(int argc, char** argv, std::string& usage);
int runMute(int argc, char** argv, std::string& usage);
int runSolo(int argc, char** argv, std::string& usage);
int runUnmute(int argc, char** argv, std::string& usage);
int runSave(int argc, char** argv, std::string& usage);
int runIdentify(int argc, char** argv, std::string& usage);
int runAlign(int argc, char** argv, std::string& usage);
int runServe(int argc, char** argv, std::string& usage);

} // namespace xolr4::tool
