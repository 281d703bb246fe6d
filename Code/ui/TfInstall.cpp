/*
 * Runs the fixed-size install options dialog, which only holds the folder and the desktop choice
 * for the caller to read after it closes. The folder chooser can be passed in; when none is given,
 * a QFileDialog folder picker is used.
 */
#include "ui/TfInstall.h"

#include <QFileDialog>

#include "ui_TfInstall.h"

namespace kvui {

TfInstall::TfInstall(QWidget* parent, FolderChooser chooser)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui_(std::make_unique<Ui::TfInstall>()),
      chooser_(std::move(chooser)) {
    ui_->setupUi(this);
    setFixedSize(407, 151);
    if (!chooser_) {
        chooser_ = [](QWidget* p, const QString& title, const QString& start) {
            return QFileDialog::getExistingDirectory(p, title, start);
        };
    }
    connect(ui_->btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    connect(ui_->btnInstall, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfInstall::~TfInstall() = default;

void TfInstall::SetFolder(const QString& folder) {
    ui_->edFolder->setText(folder);
}

QString TfInstall::Folder() const {
    return ui_->edFolder->text();
}

bool TfInstall::DesktopEntryWanted() const {
    return ui_->cbxDesktop->isChecked();
}

void TfInstall::btnBrowseClick() {
    // The chooser starts at the field's folder, or at the nearest folder above it that exists.
    QString from = ui_->edFolder->text().trimmed();
    // For example, "/opt/kv/new" with only "/opt" existing tries "/opt/kv" and then "/opt". A path
    // with no slash, or whose only slash comes first such as "/missing", becomes empty, and the
    // chooser gets no start folder.
    while (!from.isEmpty() && !QDir(from).exists()) {
        const int slash = from.lastIndexOf('/');
        from = slash > 0 ? from.left(slash) : QString();
    }
    const QString chosen = chooser_(this, "Choose destination folder!", from);
    // Cancelling the chooser keeps the folder already in the field.
    if (!chosen.isEmpty()) ui_->edFolder->setText(chosen);
}

}  // namespace kvui
