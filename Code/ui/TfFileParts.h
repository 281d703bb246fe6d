// Two widgets of the file browser: the splitter between the panes, whose handle is wide
// enough to carry the Download, Upload and Stop buttons, and the file list view (report view
// with columns or plain list of names) that drags its entries out and takes drops of one kind.
#pragma once

#include <QSplitter>
#include <QTreeView>

class QMimeData;
class QPalette;

namespace kvui {

// The toolbar pictures of the pane toggles when the desktop's theme has none: a tree of
// folders, or a pane split into two parts (the tree and the list).
QIcon PaneIcon(bool layout, const QPalette& palette);

class PaneSplitter final : public QSplitter {
    Q_OBJECT
  public:
    static constexpr int kHandleWidth = 28;
    explicit PaneSplitter(QWidget* parent = nullptr);
};

class FileListView final : public QTreeView {
    Q_OBJECT
  public:
    // The drag format of remote entries (the names, one a line, of the selected remote folder).
    static constexpr const char* kRemoteMime = "application/x-kvnet-remote-files";

    explicit FileListView(QWidget* parent = nullptr);
    // The drop format this list takes ("text/uri-list" or kRemoteMime).
    void SetAccepted(const QString& format) { accepted_ = format; }
    // Report view (header and four columns) or plain list (names only).
    void SetReport(bool report);
    // A name is open for editing.
    [[nodiscard]] bool Editing() const { return state() == QAbstractItemView::EditingState; }

  signals:
    void dropped(const QMimeData& data);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    [[nodiscard]] bool Takes(const QMimeData* data) const;
    QString accepted_;
};

}  // namespace kvui
