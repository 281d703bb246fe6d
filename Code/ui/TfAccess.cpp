/*
 * Edits the access-rights store in place through a modal dialog. Each list row carries the address
 * of its user entry. Selecting a row copies that entry's passwords and rights into the fields, and
 * each later toggle or keystroke writes straight back into the entry. The filling_ flag tells the
 * window's own field updates apart from user edits, so refilling never writes to an entry. Add,
 * rename and delete go through the store and then rebuild the list.
 */
#include "ui/TfAccess.h"

#include <QListWidget>
#include <QMetaObject>

#include "core/Desktop.h"
#include "ui/Boxes.h"
#include "ui_TfAccess.h"

namespace kvui {

namespace {

// Item data role holding the entry's address as a quintptr; FillList sets it and EntryOf reads it
// back.
constexpr int kEntryRole = Qt::UserRole;

// The store asks its delete question through the engine's desktop interface; this one passes
// it to the window's boxes.
class QuestionDesktop final : public kv::Desktop {
  public:
    QuestionDesktop(Boxes& boxes, QWidget* parent) : boxes_(boxes), parent_(parent) {}
    bool SysQuestion(const std::string& text, const std::string& caption) override {
        return boxes_.Question(parent_, QString::fromStdString(text),
                               QString::fromStdString(caption));
    }

  private:
    Boxes& boxes_;
    QWidget* parent_;
};

}  // namespace

TfAccess::TfAccess(kv::AccessRights& rights, Boxes& boxes, std::function<bool()> hidePasswords,
                   QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TfAccess>()),
      rights_(rights),
      boxes_(boxes),
      hidePasswords_(std::move(hidePasswords)) {
    ui_->setupUi(this);
    checks_ = {ui_->cbxAlert,  ui_->cbxChat,   ui_->cbxBrowse,  ui_->cbxDownload, ui_->cbxUpload,
               ui_->cbxDelete, ui_->cbxRename, ui_->cbxNewFile, ui_->cbxNewFolder};
    // Box i stands for right i, in the order of the array above.
    for (int i = 0; i < kv::kRightCount; ++i) {
        checks_[i]->setText(kv::kRightCaptions[i]);
        connect(checks_[i], &QCheckBox::toggled, this, [this, i](bool on) {
            // Skipped while the window fills the fields, so showing an entry never rewrites it.
            if (!filling_ && current_) kv::AccessRights::SetRight(*current_, i, on);
        });
    }
    connect(ui_->edHisPswd, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (current_) kv::AccessRights::SetHisPswd(*current_, text.toStdString());
    });
    connect(ui_->edMyPswd, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (current_) kv::AccessRights::SetMyPswd(*current_, text.toStdString());
    });
    connect(ui_->lvUsers, &QListWidget::currentRowChanged, this, &TfAccess::lvUsersChange);
    connect(ui_->lvUsers, &QListWidget::itemChanged, this, &TfAccess::lvUsersEdited);
    connect(ui_->btnAdd, &QPushButton::clicked, this, &TfAccess::btnAddClick);
    connect(ui_->btnDelete, &QPushButton::clicked, this, &TfAccess::btnDeleteClick);
    connect(ui_->btnCheckAll, &QPushButton::clicked, this, [this] { SetAll(true); });
    connect(ui_->btnClearAll, &QPushButton::clicked, this, [this] { SetAll(false); });
    connect(ui_->btnOk, &QPushButton::clicked, this, &TfAccess::accept);
    connect(ui_->btnCancel, &QPushButton::clicked, this, &TfAccess::reject);
}

TfAccess::~TfAccess() = default;

bool TfAccess::Run(QWidget* parent) {
    // Read again on each Run, so a changed preference applies the next time the window opens.
    const auto echo = hidePasswords_ && hidePasswords_() ? QLineEdit::Password : QLineEdit::Normal;
    ui_->edHisPswd->setEchoMode(echo);
    ui_->edMyPswd->setEchoMode(echo);
    FillList(0);
    PlaceOver(*this, parent);
    return boxes_.Exec(*this) == QDialog::Accepted;
}

void TfAccess::accept() {
    if (!rights_.SaveUsers())
        // The edits stay in force; the next "Ok" tries again, "Cancel" or a restart drops them.
        boxes_.Error(this, "The access rights could not be saved to " +
                               QString::fromStdString(rights_.FilePath()) + "!");
    QDialog::accept();
}

void TfAccess::reject() {
    // Reloading drops every in-place edit made while the window was open. Clearing current_ keeps
    // later edits from reaching an entry from before the reload.
    rights_.LoadUsers();
    current_ = nullptr;
    QDialog::reject();
}

kv::TUser* TfAccess::EntryOf(const QListWidgetItem* item) const {
    if (!item) return nullptr;
    // The address is used only after it matches one of the store's current entries; a row whose
    // entry has gone gives null.
    auto* user = reinterpret_cast<kv::TUser*>(item->data(kEntryRole).value<quintptr>());
    // Only an entry the store still holds.
    for (const auto& u : rights_.Users())
        if (u.get() == user) return user;
    return nullptr;
}

void TfAccess::FillList(int select) {
    // Clearing and refilling the list fires currentRowChanged and itemChanged; filling_ makes both
    // handlers return at once.
    filling_ = true;
    current_ = nullptr;
    ui_->lvUsers->clear();
    for (const auto& user : rights_.Users()) {
        auto* item = new QListWidgetItem(QString::fromStdString(user->name));
        item->setData(kEntryRole, QVariant::fromValue(reinterpret_cast<quintptr>(user.get())));
        Qt::ItemFlags flags = item->flags();
        if (user->name != kv::kDefaultUserName) flags |= Qt::ItemIsEditable;
        item->setFlags(flags);
        ui_->lvUsers->addItem(item);
    }
    filling_ = false;
    if (select >= 0 && select < ui_->lvUsers->count()) ui_->lvUsers->setCurrentRow(select);
    // Called directly so the fields follow the rebuilt list even when no row could be selected;
    // with row -1 every field and button is disabled.
    lvUsersChange(ui_->lvUsers->currentRow());
}

void TfAccess::lvUsersChange(int row) {
    if (filling_) return;
    filling_ = true;
    current_ = EntryOf(ui_->lvUsers->item(row));
    const bool found = current_ != nullptr;
    ui_->edHisPswd->clear();
    ui_->edMyPswd->clear();
    ui_->edHisPswd->setEnabled(found);
    ui_->edMyPswd->setEnabled(found);
    ui_->btnDelete->setEnabled(found);
    ui_->btnCheckAll->setEnabled(found);
    ui_->btnClearAll->setEnabled(found);
    for (int i = 0; i < kv::kRightCount; ++i) {
        checks_[i]->setEnabled(found);
        // found is tested first, so Has is never reached through a null entry.
        checks_[i]->setChecked(found && current_->Has(i));
    }
    if (found) {
        ui_->edHisPswd->setText(QString::fromStdString(current_->hisPswd));
        ui_->edMyPswd->setText(QString::fromStdString(current_->myPswd));
    }
    filling_ = false;
}

void TfAccess::lvUsersEdited(QListWidgetItem* item) {
    if (filling_) return;
    kv::TUser* user = EntryOf(item);
    if (!user) return;
    const std::string name = item->text().toStdString();
    // itemChanged also fires for changes other than the text; an unchanged name needs no rename.
    if (name == user->name) return;
    std::string error;
    if (rights_.RenameUser(*user, name, &error)) return;
    filling_ = true;
    // A refused name is put back, and filling_ keeps this setText from re-entering the handler
    // through itemChanged.
    item->setText(QString::fromStdString(user->name));
    filling_ = false;
    // Shown once the editor has closed, so that the box does not commit the edit again.
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromStdString(error)] { boxes_.Warning(this, text); },
        Qt::QueuedConnection);
}

void TfAccess::btnAddClick() {
    rights_.AddUser();
    // The new entry is taken as the last one, so its row is selected and its name opened for
    // editing.
    FillList(static_cast<int>(rights_.Users().size()) - 1);
    if (QListWidgetItem* item = ui_->lvUsers->currentItem()) ui_->lvUsers->editItem(item);
}

void TfAccess::btnDeleteClick() {
    kv::TUser* user = EntryOf(ui_->lvUsers->currentItem());
    if (!user) return;
    QuestionDesktop ask(boxes_, this);
    // The store asks for confirmation through ask; when it returns false the list is left as it
    // is.
    if (!rights_.DeleteUser(*user, ask)) return;
    FillList(0);
}

void TfAccess::SetAll(bool granted) {
    if (!current_) return;
    // Each setChecked fires the toggled handler, which writes the right into current_.
    for (QCheckBox* box : checks_) box->setChecked(granted);
}

}  // namespace kvui
