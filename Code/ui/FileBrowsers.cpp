/*
 * Keeps one TfFile window per peer, keyed by the peer's address, making it on a browse grant and
 * retiring it on release. A retired window is detached and hidden at once but deleted later by Qt;
 * a QPointer tracks it, so the destructor deletes any whose deletion is still pending.
 */
#include "ui/FileBrowsers.h"

#include <algorithm>

#include "protocol/Peers.h"

namespace kvui {

FileBrowsers::FileBrowsers(FileBrowserContext context) : context_(std::move(context)) {}

FileBrowsers::~FileBrowsers() {
    windows_.clear();
    for (const QPointer<TfFile>& w : retired_) delete w.data();
}

TfFile* FileBrowsers::Of(const kv::TPeer& peer) const {
    const auto it = windows_.find(&peer);
    return it == windows_.end() ? nullptr : it->second.get();
}

void FileBrowsers::BrowsingAccepted(kv::TPeer& peer) {
    // operator[] inserts an empty slot on the first grant, so a window is made only then.
    std::unique_ptr<TfFile>& window = windows_[&peer];
    if (!window) window = std::make_unique<TfFile>(context_);
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
    window->Attach(peer);
}

void FileBrowsers::Release(kv::TPeer& peer) {
    const auto it = windows_.find(&peer);
    if (it == windows_.end()) return;
    // Released from the unique_ptr first, so erasing the map entry does not delete it; null
    // pointers pruned below are windows Qt already deleted.
    TfFile* window = it->second.release();
    windows_.erase(it);
    window->Detach();
    window->hide();
    retired_.erase(std::remove_if(retired_.begin(), retired_.end(),
                                  [](const QPointer<TfFile>& w) { return w.isNull(); }),
                   retired_.end());
    retired_.emplace_back(window);
    window->deleteLater();
}

}  // namespace kvui
