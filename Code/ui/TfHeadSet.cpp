/*
 * Fills and checks the first wizard page. Fill copies the settings into the fields, and the
 * getters read them back; the caller applies them after the dialog returns. Next runs Check and
 * accepts only when it passes. Advanced opens the ports dialog modally through Boxes, and Browse
 * puts a chosen folder into the field.
 */
#include "ui/TfHeadSet.h"

#include "ui/Boxes.h"
#include "ui/TfAdvSet.h"
#include "ui_TfHeadSet.h"

namespace kvui {

TfHeadSet::TfHeadSet(TfAdvSet& adv, Boxes& boxes, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TfHeadSet>()), adv_(adv), boxes_(boxes) {
    ui_->setupUi(this);
    connect(ui_->btnNext, &QPushButton::clicked, this, [this] {
        if (Check()) accept();
    });
    connect(ui_->btnCancel, &QPushButton::clicked, this, &TfHeadSet::reject);
    connect(ui_->btnAdvanced, &QPushButton::clicked, this, [this] { boxes_.Exec(adv_); });
    connect(ui_->btnBrowse, &QPushButton::clicked, this, &TfHeadSet::btnBrowseClick);
}

TfHeadSet::~TfHeadSet() = default;

void TfHeadSet::Fill(const kv::Settings& settings) {
    ui_->edMyName->setText(QString::fromStdString(settings.MyName));
    ui_->edMyKey->setText(QString::fromStdString(settings.MyKey));
    ui_->edMyKey->setEchoMode(settings.HidePswd ? QLineEdit::Password : QLineEdit::Normal);
    ui_->edMyFolder->setText(QString::fromStdString(settings.MyFolder));
    // ConnectionMethod 0 ticks the mail button and any other value ticks the hub button, matching
    // Method, which answers 1 whenever mail is not ticked.
    ui_->rbMethodMail->setChecked(settings.ConnectionMethod == 0);
    ui_->rbMethodHub->setChecked(settings.ConnectionMethod != 0);
}

QString TfHeadSet::MyName() const {
    return ui_->edMyName->text();
}
QString TfHeadSet::MyKey() const {
    return ui_->edMyKey->text();
}
QString TfHeadSet::MyFolder() const {
    return ui_->edMyFolder->text();
}
int TfHeadSet::Method() const {
    return ui_->rbMethodMail->isChecked() ? 0 : 1;
}

bool TfHeadSet::Check() {
    // A name or folder made only of spaces counts as empty, and the failing field gets the focus
    // so it can be fixed at once.
    if (MyName().trimmed().isEmpty()) {
        boxes_.Error(this, "User Name is not specified!");
        ui_->edMyName->setFocus();
        return false;
    }
    if (MyFolder().trimmed().isEmpty()) {
        boxes_.Error(this, "Shared Folder is not specified!");
        ui_->edMyFolder->setFocus();
        return false;
    }
    // Ports loaded empty from the file would otherwise pass unseen when the Advanced dialog
    // is never opened, and leave the settings incomplete.
    if (adv_.PortMissing()) {
        boxes_.Error(this, "There is an empty field!");
        return false;
    }
    return true;
}

void TfHeadSet::btnBrowseClick() {
    QString folder = boxes_.ChooseFolder(this, "Choose a folder", MyFolder());
    // An empty answer means the chooser was cancelled, and the field is left as it was.
    if (folder.isEmpty()) return;
    // Folder texts end in "/", as the default shared folder does.
    if (!folder.endsWith('/')) folder += '/';
    ui_->edMyFolder->setText(folder);
}

}  // namespace kvui
