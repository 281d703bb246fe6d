// The desktop program as the window tests build it: the same KVNetApp as apps/kvnet, in a
// temporary program folder, with a recording dialog host (no box ever waits in exec()), the
// shipped files of the build folder and address detection that stays on 127.0.0.1.
#pragma once

#include <QTreeView>

#include <memory>
#include <string>

#include "core/Installation.h"
#include "support/RecordingDialogHost.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "ui/KVNetApp.h"
#include "ui/PeerListModel.h"
#include "ui/QtEventLoop.h"
#include "ui/TfMain.h"

namespace kvtest {

// Settings of an installation that finds its peers without discovery, on this machine.
inline std::string LocalSettings(const std::string& name, int port) {
    return "[Settings]\nMyName=" + name + "\nMyPort=" + std::to_string(port) +
           "\nConnectionMethod=2\nIntranet=1\n";
}

inline kv::InstallationOptions LoopbackOnly() {
    kv::InstallationOptions options;
    options.localAddresses = std::vector<std::string>{"127.0.0.1"};
    options.pingHosts = {"127.0.0.1:9"};
    options.ipSites = {"http://127.0.0.1:9/"};
    return options;
}

class AppUnderTest {
  public:
    // kvnetCon: the content of kvnet.con; empty: no file (a first start).
    explicit AppUnderTest(const std::string& kvnetCon, const kv::Clock* clock = nullptr) {
        if (!kvnetCon.empty()) dir.Write("kvnet.con", kvnetCon);
        kvui::KVNetAppOptions options;
        options.programFolder = dir.str();
        options.shippedFolder = KV_BINARY_DIR;
        options.dialogs = &dialogs;
        options.clock = clock;
        options.installation = LoopbackOnly();
        options.openFile = [this](const QString& file) { opened.push_back(file); };
        app = std::make_unique<kvui::KVNetApp>(std::move(options));
    }

    kvui::TfMain& Main() { return app->MainWindow(); }
    kvui::PeerListModel& Model() { return Main().Model(); }
    kv::EventLoop& Loop() { return app->Loop(); }
    bool WaitFor(const std::function<bool()>& pred, int ms = 15000) {
        return kvtest::WaitFor(app->Loop(), pred, ms);
    }
    // Gives the installation the peer at adpo as its only seed node and waits until the peer
    // list's first row is that peer, ready, under the name: its session, or null.
    kv::TPeer* ConnectTo(const std::string& adpo, const std::string& name) {
        app->Inst().SetSeedNodes({adpo});
        kv::TPeer* found = nullptr;
        WaitFor([&] {
            kv::TPeer* p = Model().PeerAt(0);
            if (p && p->State() == kv::psReady && p->Name() == name) found = p;
            return found != nullptr;
        });
        return found;
    }
    void SelectRow(int row) {
        Main().PeerList()->selectionModel()->select(
            Model().index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    TempDir dir;
    RecordingDialogHost dialogs;
    std::vector<QString> opened;  // documents handed to the desktop's handler
    std::unique_ptr<kvui::KVNetApp> app;
};

}  // namespace kvtest
