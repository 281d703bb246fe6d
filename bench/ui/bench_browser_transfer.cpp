// A download started from the file browser beside `kvtool peer get` of the same file from the
// same kvnetd on 127.0.0.1, alternately, 3 times each; the best run of each counts. The browser
// side is the desktop program as the window tests build it, in this process, with the task
// window shown: timed from the Download action to the task row's "Completed". The kvtool side
// is timed from its start to its exit. While the browser's download runs, the Qt event loop runs
// as in the program (exec()), not in the rounds of the window tests. Both results are checked
// against the source (size and SHA-256).
//
// Target: the browser reaches at least 0.9 of kvtool's speed (the window's refresh while the
// data moves must not slow the transfer). Exit code 1 when it is missed, 2 when a step fails.
// KVBENCH_TRANSFER_MIB sets the file size (default 256). The files live in /dev/shm when it is
// writable, else in KVBENCH_DIR or the temporary folder. Qt runs offscreen unless
// QT_QPA_PLATFORM says otherwise.
#include <QAbstractItemModel>
#include <QApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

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

constexpr int kRuns = 3;
constexpr double kTargetRatio = 0.9;
constexpr int kTransferLimitMs = 180000;  // one transfer of the file, at most
const char* const kFileName = "payload.bin";

std::size_t FileBytes() {
    const char* mib = std::getenv("KVBENCH_TRANSFER_MIB");
    const long n = mib ? std::atol(mib) : 256;
    return static_cast<std::size_t>(n > 0 ? n : 256) << 20;
}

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

void WriteRandomFile(const std::string& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(20240601);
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

bool SameFile(const std::string& got, std::size_t bytes, const QByteArray& sha) {
    std::error_code ec;
    return fs::file_size(got, ec) == bytes && !ec && Sha256(got) == sha;
}

// `kvtool peer 127.0.0.1:PORT --name getter get FILE DIR`; the seconds, or 0 on failure.
double KvtoolGet(const std::string& exeDir, int port, const std::string& down,
                 const std::string& log) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid =
        kvbench::Spawn({exeDir + "/kvtool", "peer", "127.0.0.1:" + std::to_string(port), "--name",
                        "getter", "--no-compression", "get", kFileName, down},
                       log);
    if (!pid) return 0;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Seconds(t0) * 1000 > kTransferLimitMs) {
            kvbench::Stop(pid, 1000);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds = Seconds(t0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : 0;
}

int CompletedRows(const kvui::TaskListModel& m) {
    int n = 0;
    for (int r = 0; r < m.rowCount(); ++r)
        if (m.index(r, kvui::TaskListModel::colStatus).data().toString() == "Completed") ++n;
    return n;
}

// Runs the Qt event loop as the program's own exec() does (no round of polling in between)
// until pred() holds, checked every 5 ms, or ms have passed; returns pred()'s final value.
bool RunUntil(const std::function<bool()>& pred, int ms) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (pred()) loop.quit();
    });
    check.start(5);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!pred()) loop.exec();
    return pred();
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

    const std::size_t bytes = FileBytes();
    const std::string work = WorkBase() + "kvbench-browser-" + std::to_string(getpid());
    const std::string home = work + "/home", share = work + "/share";
    fs::create_directories(home);
    fs::create_directories(share);
    WriteRandomFile(share + "/" + kFileName, bytes);
    const QByteArray sha = Sha256(share + "/" + kFileName);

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

    std::vector<double> tool, browser;
    for (int run = 0; run < kRuns; ++run) {
        // (a) kvtool peer get, a process of its own.
        const std::string toolDown = work + "/tool" + std::to_string(run);
        fs::create_directories(toolDown);
        const double ts = KvtoolGet(exeDir, port, toolDown, work + "/kvtool.log");
        if (ts <= 0 || !SameFile(toolDown + "/" + kFileName, bytes, sha))
            return Fail(
                ("kvtool peer get failed: " + kvbench::ReadFile(work + "/kvtool.log")).c_str(),
                server, work);
        fs::remove_all(toolDown);
        tool.push_back(ts);

        // (b) the browser: the file selected in the remote list, Download, the row "Completed".
        const std::string local = work + "/browser" + std::to_string(run);
        fs::create_directories(local);
        if (!w.GoToLocalFolder(QString::fromStdString(local)))
            return Fail("the local pane did not open the download folder", server, work);
        w.actRmtRefresh->trigger();
        if (!t.WaitFor([&] { return !w.Waiting() && remote->model()->rowCount() > 0; }))
            return Fail("the remote list stayed empty", server, work);
        remote->selectionModel()->clearSelection();
        for (int r = 0; r < remote->model()->rowCount(); ++r)
            if (remote->model()->index(r, 0).data().toString() == kFileName)
                remote->selectionModel()->select(
                    remote->model()->index(r, 0),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (remote->selectionModel()->selectedRows().size() != 1)
            return Fail("the file is not in the remote list", server, work);
        const int completedBefore = CompletedRows(tasks);
        const auto t0 = std::chrono::steady_clock::now();
        w.actDownload->trigger();
        if (!RunUntil([&] { return CompletedRows(tasks) > completedBefore; }, kTransferLimitMs))
            return Fail("the browser's download did not complete", server, work);
        const double bs = Seconds(t0);
        if (!t.app->TaskWindow().isVisible())
            return Fail("the task window was not shown", server, work);
        if (!SameFile(local + "/" + kFileName, bytes, sha))
            return Fail("the browser's download differs from the source", server, work);
        fs::remove_all(local);
        browser.push_back(bs);
        std::printf("run %d: kvtool %8.1f MB/s   browser %8.1f MB/s\n", run + 1, MBps(bytes, ts),
                    MBps(bytes, bs));
        std::fflush(stdout);
    }
    const double toolBest = MBps(bytes, *std::min_element(tool.begin(), tool.end()));
    const double browserBest = MBps(bytes, *std::min_element(browser.begin(), browser.end()));
    const double ratio = browserBest / toolBest;
    std::printf("%zu MiB from kvnetd on 127.0.0.1, best of %d (size and SHA-256 checked)\n",
                bytes >> 20, kRuns);
    std::printf("  kvtool peer get:            %8.1f MB/s\n", toolBest);
    std::printf("  file browser, tasks shown:  %8.1f MB/s\n", browserBest);
    std::printf("  ratio browser/kvtool: %.2f (target >= %.1f) %s\n", ratio, kTargetRatio,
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
