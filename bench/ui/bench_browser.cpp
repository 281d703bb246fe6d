// The file browser showing a remote folder of 5,000 files: from the file-list request to the
// last row painted, beside the time the engine alone needs for the same listing (request,
// the peer's answer, the reply joined and parsed: the same answer delivered to a window that
// is not waiting for it). Both run in one process against a second installation on
// 127.0.0.1, alternately, 9 times each; the medians count.
//
// Target: the window needs at most 3 times the engine's time (the rest is filling the model
// and painting). Exit code 1 when it is missed. Qt runs offscreen unless QT_QPA_PLATFORM says
// otherwise.
#include <QApplication>
#include <QSignalSpy>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/uFileSharing.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "protocol/Peers.h"
#include "protocol/PeersRequests.h"
#include "support/TestInstallation.h"
#include "ui/AppFixture.h"
#include "ui/FileBrowsers.h"
#include "ui/TfFile.h"

namespace {

constexpr int kFiles = 5000;
constexpr int kRuns = 9;
constexpr double kTargetRatio = 3.0;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

int Run() {
    using kvtest::AppUnderTest;
    AppUnderTest t(kvtest::LocalSettings("desk", kvtest::FreePort()));
    if (!t.app->Start()) return 2;
    kv::SystemClock clock;
    kvtest::TestInstallation bob(t.Loop(), clock, "bob", kvtest::FreePort());
    kv::FileSharing bobFiles(*bob);
    bob->Start();
    bob->Peers().StartListening();
    const std::string big = kv::AddSlash(bob->GetSettings().MyFolder) + "Big/";
    std::filesystem::create_directories(big);
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file%05d.dat", i);
        if (!kv::WriteFileAtomic(big + name, std::string(static_cast<std::size_t>(i % 97), 'x')))
            return 2;
    }
    t.app->Inst().SetSeedNodes({bob.Adpo()});
    if (!t.WaitFor([&] {
            kv::TPeer* p = t.Model().PeerAt(0);
            return p && p->State() == kv::psReady;
        }))
        return 2;
    kv::TPeer* peer = t.Model().PeerAt(0);
    peer->RequestBrowse();
    if (!t.WaitFor([&] {
            kvui::TfFile* w = t.app->Browsers().Of(*peer);
            return w && !w->Waiting();
        }))
        return 2;
    kvui::TfFile& w = *t.app->Browsers().Of(*peer);
    auto* tree = w.findChild<QTreeWidget*>("tvRemote");
    auto* list = w.findChild<QTreeView*>("lvRemote");
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QTreeWidgetItem* folder = root->child(0);
    if (!folder) return 2;
    tree->setCurrentItem(folder);  // the first time: folders, then files
    if (!t.WaitFor([&] { return !w.Waiting(); }, 60000)) return 2;

    QSignalSpy handled(&w, &kvui::TfFile::replyHandled);
    std::vector<double> window, engine;
    for (int run = 0; run < kRuns; ++run) {
        // The window: the folder selected again (loaded, so only its files are asked for).
        tree->setCurrentItem(root);
        if (!t.WaitFor([&] { return !w.Waiting(); }, 60000)) return 2;
        handled.clear();
        auto start = std::chrono::steady_clock::now();
        tree->setCurrentItem(folder);
        if (!t.WaitFor([&] { return list->model()->rowCount() == kFiles; }, 60000)) return 2;
        list->scrollToBottom();
        list->viewport()->repaint();
        window.push_back(Ms(start, std::chrono::steady_clock::now()));

        // The engine alone: the same request, its answer parsed and handed over.
        handled.clear();
        start = std::chrono::steady_clock::now();
        kv::RequestFileList(*peer, "Big\\");
        if (!t.WaitFor([&] { return handled.size() == 1; }, 60000)) return 2;
        engine.push_back(Ms(start, std::chrono::steady_clock::now()));
    }
    const double wm = Median(window), em = Median(engine);
    const double ratio = wm / em;
    std::printf("browser: remote folder of %d files, medians of %d runs\n", kFiles, kRuns);
    std::printf("  request to last row shown (window): %8.1f ms\n", wm);
    std::printf("  request to listing parsed (engine): %8.1f ms\n", em);
    std::printf("  ratio window/engine: %.2f (target <= %.1f) %s\n", ratio, kTargetRatio,
                ratio <= kTargetRatio ? "ok" : "MISSED");
    bob->Close();
    return ratio <= kTargetRatio ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return Run();
}
