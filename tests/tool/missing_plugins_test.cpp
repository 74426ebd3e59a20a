// What `status` reports of installed set-ups that cannot run: which drop-ins
// count as stranded, and where PipeWire's LV2 loader looks as the daemon's
// own environment says (the daemon's stand-ins here are copies of sleep and
// dash named "pipewire", in a process group of their own, stopped by id).

#include "BrokenSetups.h"
#include "Lv2Catalogue.h"
#include "MissingPlugins.h"
#include "PluginFacts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using xolr4::testing::kBase;
using xolr4::testing::replacedOnce;
using xolr4::tool::daemonLoaderFolders;
using xolr4::tool::findStrandedSetups;
using xolr4::tool::Lv2Catalogue;
using xolr4::tool::StrandedSetup;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/xolr4-missing-plugins-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A process group of its own, started with exactly this environment.
class Spawned {
public:
    Spawned(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawn(&pid, args[0], nullptr, &attr, args.data(), envp.data()) != 0) {
            pid = -1;
        }
        posix_spawnattr_destroy(&attr);
    }
    ~Spawned() {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
};

std::string procFile(pid_t pid, const char* what) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + what);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether the process has become "pipewire", its environment and arguments
// in place (the kernel names it a moment before it sets them).
bool becamePipewire(pid_t pid) {
    return procFile(pid, "comm") == "pipewire\n" && !procFile(pid, "environ").empty() &&
           !procFile(pid, "cmdline").empty();
}

// Children of pid that have become a "pipewire" (/proc/N/stat: "N (comm) S PPID").
int pipewireChildren(pid_t parent) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close != std::string::npos &&
            text.find(" " + std::to_string(parent) + " ", close) == close + 3 &&
            becamePipewire(std::stoi(name))) {
            ++n;
        }
    }
    return n;
}

bool waitForExec(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        if (becamePipewire(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool waitForChildren(pid_t parent, int count) {
    for (int i = 0; i < 200; ++i) {
        if (pipewireChildren(parent) >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

// A drop-in loading this plugin, whose sink is not running and whose plugin
// the loader's folders lack; nothing else.
TEST(MissingPlugins, NamesEachInstalledSetUpThatCannotRunAndNothingElse) {
    TempDir dir;
    TempDir emptyLv2;
    ASSERT_FALSE(dir.path.empty() || emptyLv2.path.empty());
    auto named = [](const std::string& sink) {
        return replacedOnce(kBase, "node.name = \"t_in\"", "node.name = \"" + sink + "\"");
    };
    const struct {
        const char* file;
        std::string text;
    } files[] = {
        {"a-stranded.conf", named("stranded")},
        {"b-running.conf", named("running")},
        {"c-builtin.conf",
         replacedOnce(named("builtin"),
                      "type = lv2 name = xo plugin = \"https://xolr4.dev/plugins/xolr4\"",
                      "type = builtin name = xo label = copy")},
        {"d-mandatory.conf", replacedOnce(named("mandatory"), "    flags = [ nofail ]\n", "")},
        {"e-stranded.txt", named("not_a_dropin")},
        {"f-broken.conf", named("broken").substr(0, 40)},
    };
    for (const auto& f : files) {
        ASSERT_FALSE(f.text.empty()) << f.file;
        std::ofstream(dir.path + "/" + f.file) << f.text;
    }
    const auto running = [](const std::string& sink) { return sink == "running"; };

    Lv2Catalogue empty{emptyLv2.path};
    const std::vector<StrandedSetup> found =
        findStrandedSetups({dir.path, dir.path + "/none"}, running, empty);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].file, dir.path + "/a-stranded.conf");
    EXPECT_EQ(found[0].sink, "stranded");
    EXPECT_TRUE(found[0].nofail);
    EXPECT_EQ(found[0].missingUris, std::vector<std::string>{std::string(xolr4::tool::kPluginUri)});
    EXPECT_EQ(found[1].sink, "mandatory");
    EXPECT_FALSE(found[1].nofail);

    // With the plugin where the loader looks, nothing is stranded.
    Lv2Catalogue built{std::string(XOLR4_LV2_PATH)};
    EXPECT_TRUE(findStrandedSetups({dir.path}, running, built).empty());
}

// The folders come from the daemon's environment, never this process's:
// the socket's listener itself, or (systemd's user manager listening for
// it) the one child that is a main daemon, not a `pipewire -c` one.
TEST(MissingPlugins, TheLoaderFoldersAreTheDaemonsOwn) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string daemon = dir.path + "/main/pipewire"; // a sleep
    const std::string other = dir.path + "/other/pipewire"; // a dash run with -c
    fs::create_directories(dir.path + "/main");
    fs::create_directories(dir.path + "/other");
    fs::copy_file("/usr/bin/sleep", daemon);
    fs::copy_file("/usr/bin/dash", other);
    ASSERT_EQ(setenv("LV2_PATH", "/this/process/lv2", 1), 0);

    {
        Spawned direct({daemon, "30"}, {"LV2_PATH=/a/lv2:/b/lv2", "HOME=/h"});
        ASSERT_TRUE(direct.pid > 0 && waitForExec(direct.pid));
        const auto where = daemonLoaderFolders(direct.pid);
        EXPECT_EQ(where.path, "/a/lv2:/b/lv2");
        EXPECT_NE(where.origin.find("LV2_PATH of the PipeWire daemon, process " +
                                    std::to_string(direct.pid)),
                  std::string::npos)
            << where.origin;
    }
    {
        // A listener named pipewire is the daemon, whatever its configuration.
        Spawned withConfig({other, "-c", "sleep 30; :"}, {"LV2_PATH=/d/lv2", "HOME=/h"});
        ASSERT_TRUE(withConfig.pid > 0 && waitForExec(withConfig.pid));
        EXPECT_EQ(daemonLoaderFolders(withConfig.pid).path, "/d/lv2");
    }
    {
        Spawned noPath({daemon, "30"}, {"HOME=/h"});
        ASSERT_TRUE(noPath.pid > 0 && waitForExec(noPath.pid));
        const auto where = daemonLoaderFolders(noPath.pid);
        EXPECT_EQ(where.path, Lv2Catalogue::defaultFolders("/h"));
        EXPECT_EQ(where.path.rfind("/h/.lv2:", 0), 0u) << where.path;
        EXPECT_NE(where.origin.find("sets no LV2_PATH"), std::string::npos) << where.origin;
    }
    {
        // A listener that is no daemon, with a filter-chain service and the
        // main daemon among its children.
        Spawned manager(
            {"/usr/bin/dash", "-c", "\"$0\" -c 'sleep 30; :' & \"$1\" 30 & wait", other, daemon},
            {"LV2_PATH=/c/lv2", "HOME=/h", "PATH=/usr/bin:/bin"});
        ASSERT_TRUE(waitForChildren(manager.pid, 2));
        const auto where = daemonLoaderFolders(manager.pid);
        EXPECT_EQ(where.path, "/c/lv2");
        EXPECT_EQ(where.origin.find("LV2_PATH of the PipeWire daemon, process " +
                                    std::to_string(manager.pid) + ")"),
                  std::string::npos)
            << "the listener was taken for the daemon: " << where.origin;
    }
    {
        // Unknown: lilv's defaults for this process's HOME, said to be a guess.
        const auto where = daemonLoaderFolders(0);
        EXPECT_EQ(where.path.find("/this/process/lv2"), std::string::npos);
        EXPECT_NE(where.origin.find("is not running"), std::string::npos) << where.origin;
    }
    unsetenv("LV2_PATH");
}
