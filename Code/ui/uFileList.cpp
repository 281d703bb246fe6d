/*
 * A four-column table model over FileEntry rows. FileTypes caches one icon and type name per
 * extension, and both display and sorting use it. Sort reorders the entries in place and moves
 * persistent indexes to follow their rows. Renames of the Name cell go through the optional
 * renamer callback, and drags go through the dragData callback with the sorted, distinct rows.
 */
#include "ui/uFileList.h"

#include <QDateTime>
#include <QFileIconProvider>
#include <QLocale>
#include <QMimeData>
#include <QMimeDatabase>

#include <algorithm>
#include <numeric>

#include "platform/Files.h"
#include "protocol/ForAll.h"

namespace kvui {

namespace {

QString Extension(const QString& name) {
    const int dot = name.lastIndexOf('.');
    // A dot at index 0 (".profile") or no dot gives no extension; "a.TXT" gives "txt", and "a."
    // gives "".
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

QChar FoldAZ(QChar c) {
    // Only ASCII a to z are folded, so other letters compare by their UTF-16 code unit.
    return c >= 'a' && c <= 'z' ? QChar(c.unicode() - 'a' + 'A') : c;
}

int CompareNames(const FileEntry& a, const FileEntry& b) {
    // A folder's name is preceded by one blank.
    const QString an = a.folder ? ' ' + a.name : a.name;
    const QString bn = b.folder ? ' ' + b.name : b.name;
    const qsizetype n = std::min(an.size(), bn.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QChar x = FoldAZ(an[i]), y = FoldAZ(bn[i]);
        if (x != y) return x.unicode() < y.unicode() ? -1 : 1;
    }
    // When one name is a prefix of the other, the shorter name comes first: "AB" sorts before
    // "ABC".
    return an.size() == bn.size() ? 0 : (an.size() < bn.size() ? -1 : 1);
}

template <typename T>
int Three(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

FileTypes::FileTypes() {
    QFileIconProvider provider;
    folder_ = provider.icon(QFileIconProvider::Folder);
    openFolder_ = QIcon::fromTheme("folder-open", folder_);
    // The tree icon shows the open folder in Selected mode, at each of the three sizes.
    for (int size : {16, 22, 32}) {
        treeFolder_.addPixmap(folder_.pixmap(size), QIcon::Normal);
        treeFolder_.addPixmap(openFolder_.pixmap(size), QIcon::Selected);
    }
    drive_ = provider.icon(QFileIconProvider::Drive);
    home_ = QIcon::fromTheme("user-home", folder_);
    network_ = provider.icon(QFileIconProvider::Network);
}

const FileTypes::Kind& FileTypes::KindOf(const QString& name) {
    const QString ext = Extension(name);
    auto it = kinds_.find(ext);
    // The cache is keyed by extension, so every name without an extension shares the "" entry.
    if (it != kinds_.end()) return *it;
    static const QMimeDatabase db;
    const QMimeType mime = ext.isEmpty() ? db.mimeTypeForName("application/octet-stream")
                                         : db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    Kind kind;
    // Tries the MIME type's theme icon, then its generic icon, then the provider's plain file
    // icon.
    kind.icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
    if (kind.icon.isNull()) kind.icon = QFileIconProvider().icon(QFileIconProvider::File);
    // A name without an extension has no type of its own: just "File".
    kind.type = ext.isEmpty() ? QString("File") : mime.comment();
    // When the MIME type has no description, the extension makes one: "xyz" gives "XYZ File".
    if (kind.type.isEmpty()) kind.type = ext.toUpper() + " File";
    return *kinds_.insert(ext, kind);
}

QIcon FileTypes::Icon(const QString& name, bool folder) {
    return folder ? folder_ : KindOf(name).icon;
}

QString FileTypes::TypeName(const QString& name, bool folder) {
    return folder ? QString("File Folder") : KindOf(name).type;
}

int CompareEntries(const FileEntry& a, const FileEntry& b, int column, FileTypes& types) {
    switch (column) {
        case FileListModel::colSize:
            // Size and time compare as numbers. Type compares the shown type names without case.
            // Name, and any other column, uses CompareNames.
            return Three(a.size, b.size);
        case FileListModel::colType:
            return types.TypeName(a.name, a.folder)
                .compare(types.TypeName(b.name, b.folder), Qt::CaseInsensitive);
        case FileListModel::colModified:
            return Three(a.time, b.time);
        default:
            return CompareNames(a, b);
    }
}

QString SizeText(std::int64_t size) {
    return QString::fromStdString(kv::GroupThousands(size));
}

QString ModifiedText(std::int32_t time) {
    // -1 means no time, and it shows as empty, as does a value that does not unpack.
    if (time == -1) return {};
    const auto t = kv::UnpackDosDateTime(static_cast<std::uint32_t>(time));
    if (!t) return {};
    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(*t), QLocale::ShortFormat);
}

FileListModel::FileListModel(FileTypes& types, QObject* parent)
    : QAbstractTableModel(parent), types_(types) {}

void FileListModel::SetEntries(std::vector<FileEntry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

int FileListModel::Add(FileEntry entry) {
    const int row = Count();
    // A new entry always goes at the end, whatever the current sort order.
    beginInsertRows({}, row, row);
    entries_.push_back(std::move(entry));
    endInsertRows();
    return row;
}

void FileListModel::SetName(int row, const QString& name) {
    if (row < 0 || row >= Count()) return;
    entries_[row].name = name;
    // The whole row is reported as changed, because the type, icon and Type column all depend on
    // the name.
    emit dataChanged(index(row, 0), index(row, colCount - 1));
}

void FileListModel::Sort(int column, bool descending) {
    std::vector<int> order(entries_.size());
    std::iota(order.begin(), order.end(), 0);
    // The sort is stable and ties are never reordered, so rows that compare equal keep their order
    // from the previous sort, in either direction.
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        const int c = CompareEntries(entries_[x], entries_[y], column, types_);
        return descending ? c > 0 : c < 0;
    });
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRow(order.size());
    std::vector<FileEntry> sorted;
    sorted.reserve(entries_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        // newRow maps old row to new row: order {2,0,1} gives newRow[2]=0, newRow[0]=1 and
        // newRow[1]=2.
        newRow[order[i]] = static_cast<int>(i);
        sorted.push_back(std::move(entries_[order[i]]));
    }
    entries_ = std::move(sorted);
    const QModelIndexList old = persistentIndexList();
    QModelIndexList now;
    now.reserve(old.size());
    for (const QModelIndex& i : old) now.append(index(newRow[i.row()], i.column()));
    // The selection and current index are persistent indexes, so they stay on the same entries
    // after the sort.
    changePersistentIndexList(old, now);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : colCount;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) return {};
    const FileEntry& e = entries_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case colName:
                    return e.name;
                case colSize:
                    // Folders show an empty size.
                    return e.folder ? QString() : SizeText(e.size);
                case colType:
                    return types_.TypeName(e.name, e.folder);
                case colModified:
                    return ModifiedText(e.time);
                default:
                    return {};
            }
        case Qt::EditRole:
            return index.column() == colName ? QVariant(e.name) : QVariant();
        case Qt::DecorationRole:
            return index.column() == colName ? QVariant(types_.Icon(e.name, e.folder)) : QVariant();
        case Qt::TextAlignmentRole:
            return index.column() == colSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                             : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::TextAlignmentRole)
        return section == colSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                  : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    static const char* const captions[colCount] = {"Name", "Size", "Type", "Modified"};
    return section >= 0 && section < colCount ? QString(captions[section]) : QString();
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid()) return f;
    f |= Qt::ItemIsDragEnabled;
    if (index.column() == colName) f |= Qt::ItemIsEditable;
    return f;
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() != colName) return false;
    const QString name = value.toString();
    // An empty or unchanged name is refused without calling renamer. A renamer that returns false
    // refuses the rename, and the name stays as it was.
    if (name.isEmpty() || name == entries_[index.row()].name) return false;
    if (renamer && !renamer(index.row(), name)) return false;
    SetName(index.row(), name);
    return true;
}

QStringList FileListModel::mimeTypes() const {
    return {"text/uri-list", "application/x-kvnet-remote-files"};
}

QMimeData* FileListModel::mimeData(const QModelIndexList& indexes) const {
    // Without a dragData callback, no drag data is made.
    if (!dragData) return nullptr;
    std::vector<int> rows;
    for (const QModelIndex& i : indexes)
        if (std::find(rows.begin(), rows.end(), i.row()) == rows.end()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return dragData(rows);
}

}  // namespace kvui
