// The layout of the file browser: its layout keys, the pane toggles and the places of the
// buttons on the splitter.
#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <climits>

#include "discovery/ForAllSettings.h"
#include "platform/IniFile.h"
#include "ui/TfFilePane.h"

namespace kvui {

// ---- Layout keys ----

namespace {

// An integer key: the design value when missing, the fallback when not a number.
int LayoutInt(const kv::IniFile& file, const char* key, int design, int notNumber) {
    const auto text = file.Value(kv::kSectionLayout, key);
    if (!text) return design;
    const auto n = kv::ParseDecimal(*text);
    return n && *n >= INT32_MIN && *n <= INT32_MAX ? static_cast<int>(*n) : notNumber;
}

}  // namespace

void TfFile::ReadLayout() {
    kv::IniFile file;
    file.Load(ctx_.configPath);  // a file that cannot be read leaves the design layout
    const int left = LayoutInt(file, "fFilesLeft", kDesignLeft, 0);
    const int top = LayoutInt(file, "fFilesTop", kDesignTop, 0);
    const int width = LayoutInt(file, "fFilesWidth", kDesignWidth, 400);
    const int height = LayoutInt(file, "fFilesHeight", kDesignHeight, 200);
    const int localWidth = LayoutInt(file, "LocalPanelWidth", kDesignLocalWidth, 200);
    remotePanelWidth_ = LayoutInt(file, "RemotePanelWidth", kDesignRemoteWidth, 200);
    move(left, top);
    resize(std::max(width, 200), std::max(height, 150));
    split_->setSizes({std::max(localWidth, 50), std::max(width - localWidth, 50)});
    // The flags start at the inverse of their stored values; the toggles then bring them to
    // the stored ones (true when missing) and apply every view.
    auto inverse = [&](const QString& key) {
        const std::string k = key.toStdString();
        return file.HasKey(kv::kSectionLayout, k) && !file.ReadBool(kv::kSectionLayout, k, true);
    };
    for (Pane* p : {local_.get(), remote_.get()}) {
        p->showFolders = inverse(p->keyPrefix + "Folders");
        p->flatOn = inverse(p->keyPrefix + "Flat");
        p->detailsOn = inverse(p->keyPrefix + "Details");
    }
}

void TfFile::ApplyInitialViews() {
    for (Pane* p : {local_.get(), remote_.get()}) {
        ToggleFlat(*p);
        ToggleDetails(*p);
        ToggleFolders(*p);
    }
}

bool TfFile::WriteLayout() {
    const QRect g = geometry();
    const QList<int> widths = split_->sizes();
    const int localWidth = widths.value(0, kDesignLocalWidth);
    if (isVisible()) remotePanelWidth_ = widths.value(1, remotePanelWidth_);
    return kv::UpdateIniFile(ctx_.configPath, [&](kv::IniFile& file) {
        auto put = [&file](const QString& key, int value) {
            file.WriteInteger(kv::kSectionLayout, key.toStdString(), value);
        };
        auto flag = [&file](const QString& key, bool value) {
            file.WriteBool(kv::kSectionLayout, key.toStdString(), value);
        };
        put("fFilesLeft", g.x());
        put("fFilesTop", g.y());
        put("fFilesWidth", g.width());
        put("fFilesHeight", g.height());
        put("LocalPanelWidth", localWidth);
        put("RemotePanelWidth", remotePanelWidth_);
        for (Pane* p : {local_.get(), remote_.get()}) {
            flag(p->keyPrefix + "Folders", p->showFolders);
            flag(p->keyPrefix + "Flat", p->flatOn);
            flag(p->keyPrefix + "Details", p->detailsOn);
            // Only the tree size of the pane's current arrangement.
            if (p->flatOn)
                put(p->keyPrefix + "TreeHeight", p->tree->height());
            else
                put(p->keyPrefix + "TreeWidth", p->tree->width());
        }
    });
}

// ---- Views ----

void TfFile::ToggleFolders(Pane& p) {
    p.showFolders = !p.showFolders;
    p.tree->setVisible(p.showFolders);
    p.flat->setEnabled(p.showFolders);
    p.folders->setChecked(p.showFolders);
    p.folders->setText(p.showFolders ? "Hide Folders" : "Show Folders");
    PlaceButtons();
}

void TfFile::SaveTreeSize(Pane& p, bool flush) {
    if (!flush) return;
    const QString key = p.keyPrefix + (p.flatOn ? "TreeHeight" : "TreeWidth");
    const int size = p.flatOn ? p.tree->height() : p.tree->width();
    // A tree size that cannot be stored is only a layout detail: the window keeps working and
    // the next save of the layout tries again.
    if (!kv::UpdateIniFile(ctx_.configPath, [&](kv::IniFile& file) {
            file.WriteInteger(kv::kSectionLayout, key.toStdString(), size);
        }))
        qWarning("Cannot save the file browser's tree size to %s", ctx_.configPath.c_str());
}

void TfFile::ToggleFlat(Pane& p) {
    // The size of the arrangement being left is kept at once (not while the window is being
    // made: its trees have no size yet, and the stored sizes are still to be used).
    SaveTreeSize(p, !creating_ && p.showFolders);
    p.flatOn = !p.flatOn;
    p.split->setOrientation(p.flatOn ? Qt::Vertical : Qt::Horizontal);
    p.flat->setChecked(p.flatOn);
    p.flat->setText(p.flatOn ? "Vertical Layout" : "Horizontal Layout");
    p.treeSizePending = true;
    RestoreTreeSize(p);
    PlaceButtons();
}

void TfFile::RestoreTreeSize(Pane& p) {
    const QSize area = p.split->size();
    if (!p.treeSizePending || area.width() <= 0 || area.height() <= 0 || !p.split->isVisible())
        return;
    p.treeSizePending = false;
    kv::IniFile file;
    file.Load(ctx_.configPath);
    const int handle = p.split->handleWidth();
    if (p.flatOn) {
        int h = LayoutInt(file, (p.keyPrefix + "TreeHeight").toStdString().c_str(), 0, 0);
        const int paneHeight = p.box->height();
        if (h <= 0 || area.height() - h - handle < 10) h = paneHeight / 2 - 20;
        p.split->setSizes({std::max(h, 20), std::max(area.height() - h - handle, 20)});
    } else {
        int w = LayoutInt(file, (p.keyPrefix + "TreeWidth").toStdString().c_str(), 0, 0);
        const int paneWidth = p.box->width();
        if (w < 10 || area.width() - w - handle < 10) w = paneWidth / 2;
        p.split->setSizes({std::max(w, 20), std::max(area.width() - w - handle, 20)});
    }
}

void TfFile::ToggleDetails(Pane& p) {
    p.detailsOn = !p.detailsOn;
    p.list->SetReport(p.detailsOn);
    p.details->setChecked(p.detailsOn);
    p.details->setText(p.detailsOn ? "Hide Details" : "Show Details");
}

void TfFile::PlaceButtons() {
    QWidget* handle = split_->handle(1);
    if (!handle || !btnDownload_) return;
    const int h = btnDownload_->height();
    const QWidget* list = local_->list;
    const int listTop = list->mapTo(this, QPoint(0, 0)).y() - handle->mapTo(this, QPoint(0, 0)).y();
    int top = listTop;
    if (!local_->flatOn || !local_->showFolders) top = listTop + list->height() / 2 - h - 5;
    top = std::max(top, 0);
    btnDownload_->move(2, top);
    btnUpload_->move(2, top + h + 3);
    btnStop_->move(2, top + 2 * h + 3 + 10);
}

void TfFile::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    timer_->start();
    // The sizes of the trees are restored once the panes have their sizes.
    QTimer::singleShot(0, this, [this] {
        RestoreTreeSize(*local_);
        RestoreTreeSize(*remote_);
        PlaceButtons();
    });
}

void TfFile::hideEvent(QHideEvent* event) {
    timer_->stop();
    QMainWindow::hideEvent(event);
}

bool TfFile::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
        if (watched == local_->list || watched == split_->handle(1)) PlaceButtons();
    }
    if (watched == local_->list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !local_->list->Editing()) {
            if (actLclOpen->isEnabled()) OpenLocal();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace kvui
