// The entries of one pane of the file browser (folders and files of the selected folder) as a
// table model with the columns "Name", "Size", "Type" and "Modified", the comparison rules of
// the browser's sorting, and the desktop's icons and type names per file type.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QMimeData;

namespace kvui {

struct FileEntry {
    QString name;
    bool folder = false;
    std::int64_t size = 0;  // bytes; 0 for folders
    std::int32_t time = 0;  // packed DOS date-time; -1: none (remote folders)
};

// Icons and type names from the desktop (QFileIconProvider, QMimeDatabase), by the file
// name's type, cached per extension.
class FileTypes {
  public:
    FileTypes();
    QIcon Icon(const QString& name, bool folder);
    QString TypeName(const QString& name, bool folder);
    QIcon FolderIcon() const { return folder_; }
    QIcon OpenFolderIcon() const { return openFolder_; }
    // The closed folder, and the open one while the node is selected.
    QIcon TreeFolderIcon() const { return treeFolder_; }
    QIcon DriveIcon() const { return drive_; }
    QIcon HomeIcon() const { return home_; }
    QIcon NetworkIcon() const { return network_; }

  private:
    struct Kind {
        QIcon icon;
        QString type;
    };
    const Kind& KindOf(const QString& name);

    QHash<QString, Kind> kinds_;  // by lower-case extension ("" for none)
    QIcon folder_, openFolder_, treeFolder_, drive_, home_, network_;
};

// Comparison of two entries by column (0 Name, 1 Size, 2 Type, 3 Modified): negative, 0 or
// positive. Names compare with a..z folded to upper case, a folder's name preceded by a blank
// so that folders come first.
int CompareEntries(const FileEntry& a, const FileEntry& b, int column, FileTypes& types);
// "1,234,567"; the "Modified" text of a packed time in the locale's short form ("" when the
// time cannot be converted or there is none).
QString SizeText(std::int64_t size);
QString ModifiedText(std::int32_t time);

class FileListModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { colName, colSize, colType, colModified, colCount };

    explicit FileListModel(FileTypes& types, QObject* parent = nullptr);

    void SetEntries(std::vector<FileEntry> entries);
    void Clear() { SetEntries({}); }
    // Appends an entry; returns its row.
    int Add(FileEntry entry);
    [[nodiscard]] const FileEntry& Entry(int row) const { return entries_[row]; }
    [[nodiscard]] const std::vector<FileEntry>& Entries() const { return entries_; }
    [[nodiscard]] int Count() const { return static_cast<int>(entries_.size()); }
    void SetName(int row, const QString& name);
    // Sorts by the column (descending: the comparison negated), keeping selections and the
    // current entry on their entries.
    void Sort(int column, bool descending);

    // Asked when the user finishes editing a name; true accepts the new name.
    std::function<bool(int row, const QString& newName)> renamer;
    // Builds the drag data of the given rows.
    std::function<QMimeData*(const std::vector<int>& rows)> dragData;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

  private:
    FileTypes& types_;
    std::vector<FileEntry> entries_;
};

}  // namespace kvui
