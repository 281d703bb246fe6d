#include "ui/TfMain.h"

#include <QHeaderView>
#include <QStatusBar>
#include <QTreeWidget>

#include "platform/IniFile.h"

namespace kvui {

namespace {
// The built-in lists of probe hosts and address pages both have three entries; the stored
// indexes into them are clamped against that at load.
constexpr std::size_t kProbeListLength = 3;
constexpr int kColumns = 5;
}  // namespace

TfMain::TfMain(const std::string& programFolder, QWidget* parent)
    : QMainWindow(parent),
      programFolder_(programFolder),
      configPath_(programFolder + kv::kConfigFileName) {
    setWindowTitle("Korvanta Net");
    lvPeers_ = new QTreeWidget(this);
    lvPeers_->setObjectName("lvPeers");
    lvPeers_->setRootIsDecorated(false);
    lvPeers_->setHeaderLabels({"Peer Name", "Status", "IP Address", "Port", "Since"});
    setCentralWidget(lvPeers_);
    statusBar()->showMessage("");

    kv::LoadSettings(settings_, configPath_, programFolder_, kProbeListLength, kProbeListLength);
    move(100, 100);
    resize(640, 420);
    ReadLayout();
}

TfMain::~TfMain() {
    WriteLayout();
    if (!kv::SaveSettings(settings_, configPath_))
        qWarning("Settings not saved: cannot write %s", configPath_.c_str());
}

void TfMain::ReadLayout() {
    kv::IniFile file;
    file.Load(configPath_);
    int left = x(), top = y(), width = this->width(), height = this->height();
    kv::ReadLayoutIfPresent(file, "fMainLeft", left);
    kv::ReadLayoutIfPresent(file, "fMainTop", top);
    kv::ReadLayoutIfPresent(file, "fMainWidth", width);
    kv::ReadLayoutIfPresent(file, "fMainHeight", height);
    move(left, top);
    resize(width, height);
    for (int i = 0; i < kColumns; ++i) {
        int w = lvPeers_->columnWidth(i);
        kv::ReadLayoutIfPresent(file, "fMainColWdt" + std::to_string(i), w);
        lvPeers_->setColumnWidth(i, w);
    }
    workOnline_ = kv::ReadWorkOnline(file);
}

void TfMain::WriteLayout() {
    kv::IniFile file;
    if (!file.Load(configPath_)) return;  // never overwrite a file that could not be read
    file.WriteInteger(kv::kSectionLayout, "fMainLeft", x());
    file.WriteInteger(kv::kSectionLayout, "fMainTop", y());
    file.WriteInteger(kv::kSectionLayout, "fMainWidth", width());
    file.WriteInteger(kv::kSectionLayout, "fMainHeight", height());
    for (int i = 0; i < kColumns; ++i)
        file.WriteInteger(kv::kSectionLayout, "fMainColWdt" + std::to_string(i),
                          lvPeers_->columnWidth(i));
    kv::WriteWorkOnline(file, workOnline_);
    if (!file.Save(configPath_))
        qWarning("Window layout not saved: cannot write %s", configPath_.c_str());
}

}  // namespace kvui
