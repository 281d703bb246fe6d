// A download started from the file browser beside `kvtool peer get` of the same data from the
// same kvnetd on 127.0.0.1, alternately, 3 times each (KVBENCH_RUNS sets another count); the
// best run of each counts. The browser side is the desktop program as the window tests build
// it, in this process, with the task window shown: timed from the Download action to the last
// task row's "Completed" (seen when the task model announces the change). The kvtool side is
// timed from its start to its exit, which includes starting the process, connecting, logging
// in and asking for the file list before the data moves: each run also times kvtool fetching a
// 1-byte file, and the best of those is that fixed cost, taken off kvtool's time for the second
// ratio (the transfer alone). While the browser's download runs, the Qt event loop runs as in
// the program (exec()), not in the rounds of the window tests. Every file received is checked
// against its source (size and SHA-256). The CPU time of each side (kvtool's process; this
// whole process for the browser, windows included) is reported beside it.
//
// Target: the browser reaches at least 0.9 of kvtool's speed with kvtool's fixed cost taken
// off (the window's refresh while the data moves must not slow the transfer). Exit code 1 when
// it is missed, 2 when a step fails. KVBENCH_TRANSFER_MIB sets the amount of data (default 256).
// KVBENCH_TRANSFER_FILES > 1 splits it into that many files in a folder, fetched as a folder on
// both sides (`get -r`, and the folder selected in the browser). The files live in /dev/shm
// when it is writable, else in KVBENCH_DIR or the temporary folder. Qt runs offscreen unless
// QT_QPA_PLATFORM says otherwise. KVBENCH_PERF_CTL: see PerfControl.
#include <QAbstractItemModel>
#include <QApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcess.h"
#include "platform/Paths.h"
#include "protocol/Peers.h"
#include "support/TestInstallation.h"
#include "ui/AppFixture.h"
#include "ui/FileBrowsers.h"
#include "ui/TaskListModel.h"
#include "ui/TfFile.h"
#include "ui/TfTask.h"

namespace fs = std::filesystem;

namespace {

int Runs() {
    const char* runs = std::getenv("KVBENCH_RUNS");
    const long n = runs ? std::atol(runs) : 3;
    return static_cast<int>(std::clamp<long>(n, 1, 50));
}
constexpr double kTargetRatio = 0.9;
constexpr int kTransferLimitMs = 180000;      // one transfer of the file, at most
const char* const kFileName = "payload.bin";  // one file
const char* const kFolderName = "payload";    // or a folder of files
const char* const kTinyName = "tiny.bin";     // 1 byte: kvtool's fixed cost

std::size_t TotalBytes() {
    const char* mib = std::getenv("KVBENCH_TRANSFER_MIB");
    const long n = mib ? std::atol(mib) : 256;
    return static_cast<std::size_t>(n > 0 ? n : 256) << 20;
}

int FileCount() {
    const char* files = std::getenv("KVBENCH_TRANSFER_FILES");
    const long n = files ? std::atol(files) : 1;
    return static_cast<int>(std::clamp<long>(n, 1, 10000));
}

// One file of the data: its path below the shared (or download) folder, size and SHA-256.
struct Part {
    std::string path;
    std::size_t bytes = 0;
    QByteArray sha;
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double MBps(std::size_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0;
}

std::string WorkBase() {
    if (access("/dev/shm", W_OK) == 0) return "/dev/shm/";
    if (const char* dir = std::getenv("KVBENCH_DIR"); dir && *dir) return kv::AddSlash(dir);
    return kv::AddSlash(kv::TempFolder());
}

void WriteRandomFile(const std::string& path, std::size_t bytes, unsigned seed) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(seed);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t done = 0; done < bytes; done += block.size() * 8) {
        for (auto& v : block) v = rng();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min(bytes - done, block.size() * 8)));
    }
}

// The file's SHA-256 in hex; empty when it cannot be read.
QByteArray Sha256(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return {};
    return hash.result().toHex();
}

// Whether every part arrived intact below the folder.
bool SameFiles(const std::string& folder, const std::vector<Part>& parts) {
    for (const Part& p : parts) {
        const std::string got = folder + "/" + p.path;
        std::error_code ec;
        if (fs::file_size(got, ec) != p.bytes || ec || Sha256(got) != p.sha) return false;
    }
    return true;
}

double CpuSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double OwnCpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return CpuSeconds(r);
}

struct Timed {
    double seconds = 0;  // 0: failed
    double cpu = 0;
};

// `kvtool peer 127.0.0.1:PORT --name getter get [-r] WHAT DIR`: its time and CPU time.
Timed KvtoolGet(const std::string& exeDir, int port, const std::string& what, bool folder,
                const std::string& down, const std::string& log) {
    std::vector<std::string> args = {
        exeDir + "/kvtool", "peer", "127.0.0.1:" + std::to_string(port), "--name", "getter",
        "--no-compression", "get"};
    if (folder) args.push_back("-r");
    args.push_back(what);
    args.push_back(down);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = kvbench::Spawn(args, log);
    if (!pid) return {};
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (Seconds(t0) * 1000 > kTransferLimitMs) {
            kvbench::Stop(pid, 1000);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = Seconds(t0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return {seconds, CpuSeconds(usage)};
}

// With KVBENCH_PERF_CTL naming the control FIFO of `perf record --control fifo:FIFO -D -1`,
// the profile covers the browser's downloads only.
void PerfControl(const char* command) {
    const char* fifo = std::getenv("KVBENCH_PERF_CTL");
    if (!fifo || !*fifo) return;
    std::ofstream ctl(fifo);
    ctl << command << '\n';
}

// Runs the Qt event loop as the program's own exec() does (no round of polling in between)
// until count rows from row first on show "Completed", looking at the rows the task model
// announces as changed, or until ms have passed. Returns whether they all did.
bool RunUntilCompleted(const kvui::TaskListModel& tasks, int first, int count, int ms) {
    QEventLoop loop;
    std::set<int> completed;
    auto look = [&](int from, int to) {
        for (int r = std::max(from, first); r <= to && r < tasks.rowCount(); ++r)
            if (tasks.index(r, kvui::TaskListModel::colStatus).data().toString() == "Completed")
                completed.insert(r);
        if (static_cast<int>(completed.size()) >= count) loop.quit();
    };
    const auto changed =
        QObject::connect(&tasks, &QAbstractItemModel::dataChanged, &loop,
                         [&](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                             look(topLeft.row(), bottomRight.row());
                         });
    const auto inserted =
        QObject::connect(&tasks, &QAbstractItemModel::rowsInserted, &loop,
                         [&](const QModelIndex&, int from, int to) { look(from, to); });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    look(first, tasks.rowCount() - 1);
    if (static_cast<int>(completed.size()) < count) loop.exec();
    QObject::disconnect(changed);
    QObject::disconnect(inserted);
    return static_cast<int>(completed.size()) >= count;
}

int Fail(const char* what, pid_t server, const std::string& work) {
    std::fprintf(stderr, "bench_browser_transfer: %s\n", what);
    kvbench::Stop(server);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 2;
}

int Run() {
    const std::string exeDir = KV_BINARY_DIR;
    if (!fs::exists(exeDir + "/kvnetd") || !fs::exists(exeDir + "/kvtool")) {
        std::fprintf(stderr, "bench_browser_transfer: kvnetd or kvtool not built in %s\n",
                     exeDir.c_str());
        return 2;
    }
    setenv("KVNET_LOCAL_ADDRESSES", "127.0.0.1", 1);
    setenv("KVNET_PING_HOSTS", "127.0.0.1:9", 1);
    setenv("KVNET_IP_SITES", "http://127.0.0.1:9/", 1);

    const std::size_t bytes = TotalBytes();
    const int files = FileCount();
    const bool folder = files > 1;
    const std::string work = WorkBase() + "kvbench-browser-" + std::to_string(getpid());
    const std::string home = work + "/home", share = work + "/share";
    fs::create_directories(home);
    fs::create_directories(share);
    std::vector<Part> parts;
    if (!folder) {
        parts.push_back({kFileName, bytes, {}});
    } else {
        fs::create_directories(share + "/" + kFolderName);
        for (int i = 0; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/part%05d.bin", i);
            const std::size_t size = bytes / static_cast<std::size_t>(files) +
                                     (i == 0 ? bytes % static_cast<std::size_t>(files) : 0);
            parts.push_back({std::string(kFolderName) + name, size, {}});
        }
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        WriteRandomFile(share + "/" + parts[i].path, parts[i].bytes,
                        20240601u + static_cast<unsigned>(i));
        parts[i].sha = Sha256(share + "/" + parts[i].path);
    }
    WriteRandomFile(share + "/" + kTinyName, 1, 7);
    const std::string what = folder ? kFolderName : kFileName;

    // The serving peer: kvnetd with its settings written by its own --set.
    const int port = kvbench::FreePort();
    const std::string setLog = work + "/set.log";
    const pid_t setter =
        kvbench::Spawn({exeDir + "/kvnetd", "--home", home, "--set", "MyName=server",
                        "MyPort=" + std::to_string(port), "ConnectionMethod=2", "Intranet=1",
                        "UseSound=0", "UseCompression=0", "MyFolder=" + share + "/"},
                       setLog);
    int status = 0;
    if (!setter || waitpid(setter, &status, 0) != setter || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return Fail("kvnetd --set failed", 0, work);
    const std::string log = work + "/kvnetd.log";
    const pid_t server = kvbench::Spawn({exeDir + "/kvnetd", "--home", home}, log);
    if (!server ||
        !kvbench::WaitForText(log, "Start listening on port " + std::to_string(port), 10000))
        return Fail("kvnetd did not start listening", server, work);

    // The desktop program, browsing the server.
    kvtest::AppUnderTest t(kvtest::LocalSettings("desk", kvbench::FreePort()) +
                           "UseSound=0\nUseCompression=0\n");
    if (!t.app->Start()) return Fail("the desktop program did not start", server, work);
    t.app->Inst().SetSeedNodes({"127.0.0.1:" + std::to_string(port)});
    if (!t.WaitFor([&] {
            kv::TPeer* p = t.Model().PeerAt(0);
            return p && p->State() == kv::psReady;
        }))
        return Fail("the server never became Ready", server, work);
    kv::TPeer* peer = t.Model().PeerAt(0);
    peer->RequestBrowse();
    if (!t.WaitFor([&] {
            kvui::TfFile* w = t.app->Browsers().Of(*peer);
            return w && !w->Waiting() && w->findChild<QTreeWidget*>("tvRemote")->topLevelItem(0);
        }))
        return Fail("the file browser did not open", server, work);
    kvui::TfFile& w = *t.app->Browsers().Of(*peer);
    w.show();
    QTreeView* remote = w.findChild<QTreeView*>("lvRemote");
    t.app->TaskWindow().ShowTasks();
    const kvui::TaskListModel& tasks = t.app->TaskWindow().Model();

    std::vector<double> tool, fixed, browser;
    double toolCpu = 1e9, browserCpu = 1e9;
    const int runs = Runs();
    for (int run = 0; run < runs; ++run) {
        // (a) kvtool peer get, a process of its own; then its fixed cost, on the 1-byte file.
        const std::string toolDown = work + "/tool" + std::to_string(run);
        fs::create_directories(toolDown);
        const Timed ts = KvtoolGet(exeDir, port, what, folder, toolDown, work + "/kvtool.log");
        if (ts.seconds <= 0 || !SameFiles(toolDown, parts))
            return Fail(
                ("kvtool peer get failed: " + kvbench::ReadFile(work + "/kvtool.log")).c_str(),
                server, work);
        const Timed tiny =
            KvtoolGet(exeDir, port, kTinyName, false, toolDown, work + "/kvtool.log");
        if (tiny.seconds <= 0)
            return Fail("kvtool peer get of the 1-byte file failed", server, work);
        fs::remove_all(toolDown);
        tool.push_back(ts.seconds);
        fixed.push_back(tiny.seconds);
        toolCpu = std::min(toolCpu, ts.cpu);

        // (b) the browser: the file (or folder) selected in the remote list, Download, every
        // row "Completed".
        const std::string local = work + "/browser" + std::to_string(run);
        fs::create_directories(local);
        if (!w.GoToLocalFolder(QString::fromStdString(local)))
            return Fail("the local pane did not open the download folder", server, work);
        w.actRmtRefresh->trigger();
        if (!t.WaitFor([&] { return !w.Waiting() && remote->model()->rowCount() > 0; }))
            return Fail("the remote list stayed empty", server, work);
        remote->selectionModel()->clearSelection();
        for (int r = 0; r < remote->model()->rowCount(); ++r)
            if (remote->model()->index(r, 0).data().toString() == QString::fromStdString(what))
                remote->selectionModel()->select(
                    remote->model()->index(r, 0),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (remote->selectionModel()->selectedRows().size() != 1)
            return Fail("the file is not in the remote list", server, work);
        const int firstRow = tasks.rowCount();
        const double cpu0 = OwnCpuSeconds();
        PerfControl("enable");
        const auto t0 = std::chrono::steady_clock::now();
        w.actDownload->trigger();
        if (!RunUntilCompleted(tasks, firstRow, files, kTransferLimitMs))
            return Fail("the browser's download did not complete", server, work);
        const double bs = Seconds(t0);
        PerfControl("disable");
        browserCpu = std::min(browserCpu, OwnCpuSeconds() - cpu0);
        if (!t.app->TaskWindow().isVisible())
            return Fail("the task window was not shown", server, work);
        if (!SameFiles(local, parts))
            return Fail("the browser's download differs from the source", server, work);
        fs::remove_all(local);
        browser.push_back(bs);
        std::printf(
            "run %d: kvtool %8.1f MB/s (%.3f s, fixed %.3f s)   browser %8.1f MB/s (%.3f s)\n",
            run + 1, MBps(bytes, ts.seconds), ts.seconds, tiny.seconds, MBps(bytes, bs), bs);
        std::fflush(stdout);
    }
    const double toolTime = *std::min_element(tool.begin(), tool.end());
    const double fixedTime = *std::min_element(fixed.begin(), fixed.end());
    const double browserTime = *std::min_element(browser.begin(), browser.end());
    const double toolBest = MBps(bytes, toolTime);
    const double toolData = MBps(bytes, std::max(toolTime - fixedTime, 1e-6));
    const double browserBest = MBps(bytes, browserTime);
    const double ratioWhole = browserBest / toolBest;
    const double ratio = browserBest / toolData;
    std::printf(
        "%zu MiB in %d file(s) from kvnetd on 127.0.0.1, best of %d (size and SHA-256 "
        "checked)\n",
        bytes >> 20, files, runs);
    std::printf("  kvtool peer get, whole run:       %8.1f MB/s  (CPU %.3f s)\n", toolBest,
                toolCpu);
    std::printf("  kvtool, its fixed cost (%.3f s) off: %8.1f MB/s\n", fixedTime, toolData);
    std::printf("  file browser, tasks shown:        %8.1f MB/s  (CPU %.3f s, whole process)\n",
                browserBest, browserCpu);
    std::printf("  ratio browser/kvtool whole run: %.2f\n", ratioWhole);
    std::printf("  ratio browser/kvtool transfer:  %.2f (target >= %.1f) %s\n", ratio, kTargetRatio,
                ratio >= kTargetRatio ? "ok" : "MISSED");
    t.app.reset();
    kvbench::Stop(server);
    std::error_code ec;
    fs::remove_all(work, ec);
    return ratio >= kTargetRatio ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return Run();
}
