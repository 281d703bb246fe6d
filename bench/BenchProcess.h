// Helpers of the benchmarks that run the programs as processes: a free loopback port, starting
// and stopping a program with its output in a file, waiting for its log lines, and reading
// figures of /proc/PID/status and /proc/PID/stat.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kvbench {

// A TCP port on 127.0.0.1 that was free a moment ago.
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A "Key:   value" number of /proc/PID/status (VmRSS in KiB, context switch counts, ...).
inline double StatusValue(pid_t pid, const std::string& key) {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1);
    return 0;
}

inline double RssMiB(pid_t pid) {
    return StatusValue(pid, "VmRSS") / 1024.0;
}

// User plus system CPU seconds a running process has used so far (/proc/PID/stat).
inline double CpuSeconds(pid_t pid) {
    const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t nameEnd = text.rfind(')');  // the program name may hold blanks
    if (nameEnd == std::string::npos) return 0;
    std::istringstream fields(text.substr(nameEnd + 1));
    std::string skipped;
    for (int field = 3; field < 14; ++field) fields >> skipped;  // state .. cmajflt
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Starts a program with its standard output and error in a file; 0 on failure.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& outPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

// SIGTERM, then SIGKILL when the program has not ended within waitMs.
inline void Stop(pid_t pid, int waitMs = 5000) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < waitMs && waitpid(pid, &status, WNOHANG) == 0; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// Waits until the file holds text at least count times; false after ms.
inline bool WaitForText(const std::string& path, const std::string& text, int ms, int count = 1) {
    for (int waited = 0; waited <= ms; waited += 50) {
        const std::string content = ReadFile(path);
        int found = 0;
        for (std::size_t pos = content.find(text); pos != std::string::npos;
             pos = content.find(text, pos + 1))
            ++found;
        if (found >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Readies a benchmark that runs kvnetd and kvtool: finds them beside the benchmark (exeDir),
// makes a fresh work folder below base named after the benchmark, and points the programs'
// own-address detection and probes at loopback only. False, with the reason, when it cannot.
inline bool PrepareProgramRun(const std::string& base, const std::string& name, std::string& exeDir,
                              std::string& work, std::string& error) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    exeDir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
    exeDir = exeDir.substr(0, exeDir.rfind('/'));
    if (access((exeDir + "/kvnetd").c_str(), X_OK) != 0 ||
        access((exeDir + "/kvtool").c_str(), X_OK) != 0) {
        error = "kvnetd or kvtool not found beside the benchmark";
        return false;
    }
    std::string tmpl = base + "kvbench-" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        error = "cannot make a temporary folder";
        return false;
    }
    work = tmpl;
    setenv("KVNET_LOCAL_ADDRESSES", "127.0.0.1", 1);
    setenv("KVNET_PING_HOSTS", "127.0.0.1:9", 1);
    setenv("KVNET_IP_SITES", "http://127.0.0.1:9/", 1);
    return true;
}

}  // namespace kvbench
