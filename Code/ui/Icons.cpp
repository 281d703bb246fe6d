/*
 * Builds the program's icons as QIcons over an engine that renders a bundled SVG resource at the
 * asked size, caching each pixmap by path, side and mode. Action icons try up to two freedesktop
 * theme names first and fall back to the same bundled drawing. Peer and task icons are always
 * bundled. Resources are registered on each Bundled call, before the engine is made.
 */
#include "ui/Icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <memory>

// The resources live in this static library: register them before first use (registering
// again is a no-op), since the linker keeps no unreferenced initializer of an archive.
static void RegisterIconResources() {
    Q_INIT_RESOURCE(icons);
}

namespace kvui {

namespace {

struct ActionArt {
    const char* file;       // under :/kvnet/icons/
    // A shorter initializer leaves the remaining entries null, and an empty list leaves both null,
    // as for CancelAll.
    const char* themes[2];  // freedesktop names, first found wins; may end early with null
};

// SaveChat shares SaveLog's drawing and theme name.
ActionArt ArtOf(ActionIcon which) {
    switch (which) {
        case ActionIcon::WorkOnline:
            return {"work-online", {"network-connect", "network-transmit-receive"}};
        case ActionIcon::BrowseFiles:
            return {"browse", {"folder-remote", "folder-open"}};
        case ActionIcon::Chat:
            return {"chat", {"internet-group-chat", "user-available"}};
        case ActionIcon::SendFile:
            return {"send-file", {"document-send", "mail-send"}};
        case ActionIcon::Alert:
            return {"alert", {"dialog-warning"}};
        case ActionIcon::Tasks:
            return {"tasks", {"view-task", "view-list-text"}};
        case ActionIcon::PeerDetails:
            return {"peer-details", {"view-list-details"}};
        case ActionIcon::ViewLog:
            return {"view-log", {"utilities-log-viewer", "text-x-generic"}};
        case ActionIcon::SaveLog:
            return {"save-log", {"document-save"}};
        case ActionIcon::ClearLog:
            return {"clear-log", {"edit-clear"}};
        case ActionIcon::Connection:
            return {"connection", {"preferences-system-network", "network-wired"}};
        case ActionIcon::Preferences:
            return {"preferences", {"preferences-system", "preferences-other"}};
        case ActionIcon::AccessRights:
            return {"access-rights", {"security-high", "system-users"}};
        case ActionIcon::Help:
            return {"help", {"help-contents", "help-browser"}};
        case ActionIcon::About:
            return {"about", {"help-about"}};
        case ActionIcon::Exit:
            return {"exit", {"application-exit"}};
        case ActionIcon::Upload:
            return {"upload", {"go-up"}};
        case ActionIcon::Download:
            return {"download", {"go-down"}};
        case ActionIcon::Delete:
            return {"delete", {"edit-delete"}};
        case ActionIcon::Rename:
            return {"rename", {"edit-rename"}};
        case ActionIcon::NewFolder:
            return {"new-folder", {"folder-new"}};
        case ActionIcon::NewFile:
            return {"new-file", {"document-new"}};
        case ActionIcon::Refresh:
            return {"refresh", {"view-refresh"}};
        case ActionIcon::Stop:
            return {"stop", {"process-stop"}};
        case ActionIcon::CancelAll:
            return {"cancel-all", {}};
        case ActionIcon::ClearTasks:
            return {"clear-tasks", {"edit-clear-list"}};
        case ActionIcon::SendLine:
            return {"send-line", {"mail-send"}};
        case ActionIcon::SaveChat:
            return {"save-log", {"document-save"}};
        case ActionIcon::Archive:
            return {"archive", {"folder-documents"}};
    }
    // Reached only for a value outside the enum: the about drawing with no theme names.
    return {"about", {}};
}

// Draws an SVG resource at whatever size is asked for; disabled icons are drawn faded in grey.
class SvgEngine final : public QIconEngine {
  public:
    // An engine made from a path owns a new renderer; clones share it through the shared_ptr, so
    // copies of a QIcon parse the SVG once.
    explicit SvgEngine(const QString& path)
        : SvgEngine(path, std::make_shared<QSvgRenderer>(path)) {}
    SvgEngine(const QString& path, std::shared_ptr<QSvgRenderer> renderer)
        : path_(path), renderer_(std::move(renderer)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        // Renders at device pixels and tags the pixmap with the ratio. A 16×16 rect on a ratio-2
        // screen draws a 32-pixel image in 16 logical pixels; without a device the ratio is 1.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = Render(rect.size() * ratio, mode);
        pm.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, pm);
        (void)state;
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        return Render(size, mode);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        // Square drawings: the largest square that fits.
        const int side = std::min(size.width(), size.height());
        // A 32×24 request gives 24×24.
        return QSize(side, side);
    }
    QIconEngine* clone() const override { return new SvgEngine(path_, renderer_); }
    QString key() const override { return "kvsvg"; }
    // Null when the renderer could not load the resource, such as a missing file.
    bool isNull() override { return !renderer_->isValid(); }

  private:
    QPixmap Render(const QSize& size, QIcon::Mode mode) const {
        // At least 1, so an empty size still renders a 1×1 image rather than a null one.
        const int side = std::max(1, std::min(size.width(), size.height()));
        // Normal and disabled renderings of one side are cached apart. The cache may evict
        // entries, which are then rendered again.
        const QString cacheKey = QString("kvsvg:%1:%2:%3").arg(path_).arg(side).arg(int(mode));
        QPixmap cached;
        if (QPixmapCache::find(cacheKey, &cached)) return cached;
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The painter has its own scope so it has finished with the image before the pixels
            // are rewritten and the image is converted.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            renderer_->render(&p, QRectF(0, 0, side, side));
        }
        if (mode == QIcon::Disabled) {
            for (int y = 0; y < image.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    // Works on unpremultiplied colour and premultiplies the result back. Grey is
                    // half the pixel's grey plus 100, so it spans 100 to 227; alpha becomes two
                    // fifths. An opaque white pixel turns into grey 227 at alpha 102.
                    const QRgb c = qUnpremultiply(line[x]);
                    const int grey = qGray(c) / 2 + 100;
                    line[x] = qPremultiply(qRgba(grey, grey, grey, qAlpha(c) * 2 / 5));
                }
            }
        }
        QPixmap pm = QPixmap::fromImage(std::move(image));
        QPixmapCache::insert(cacheKey, pm);
        return pm;
    }

    QString path_;
    std::shared_ptr<QSvgRenderer> renderer_;
};

QIcon Bundled(const char* name) {
    RegisterIconResources();
    // The name is the file's base name, so "app" loads ":/kvnet/icons/app.svg".
    return QIcon(new SvgEngine(QString(":/kvnet/icons/%1.svg").arg(name)));
}

}  // namespace

namespace Icons {

QIcon App() {
    return Bundled("app");
}

QIcon Key() {
    return Bundled("key");
}

QIcon PeerState(int state) {
    switch (state) {
        case 1:
            return Bundled("peer-calling");
        case 2:
            return Bundled("peer-wrongkey");
        case 3:
            return Bundled("peer-ready");
        default:
            return Bundled("peer-offline");
    }
}

QIcon TaskRow(int index) {
    switch (index) {
        case 1:
            return Bundled("download");
        case 2:
            return Bundled("upload");
        case 3:
            return Bundled("task-failed");
        case 4:
            return Bundled("task-completed");
        default:
            return Bundled("task-waiting");
    }
}

QIcon BundledAction(ActionIcon which) {
    // Always the bundled drawing, whatever the desktop's theme holds.
    return Bundled(ArtOf(which).file);
}

QIcon Action(ActionIcon which) {
    const ActionArt art = ArtOf(which);
    // Theme names are tried in listed order, skipping null entries. When none is in the theme, the
    // bundled drawing is used, as always for CancelAll, which lists none.
    for (const char* name : art.themes)
        if (name && QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    return Bundled(art.file);
}

}  // namespace Icons

}  // namespace kvui
