/*
 * Shows and checks the POP3 and SMTP fields of the mail settings page. Fill copies a kv::Settings
 * into the editors and sets password masking and the SMTP authentication state; the accessors then
 * read the edited text back. The Ok button runs Check, which accepts only when every required
 * field is filled, while Back ends the dialog with kBackResult so the caller can tell it apart
 * from Accepted and Rejected.
 */
#include "ui/TfPopSet.h"

#include <algorithm>

#include "ui/Boxes.h"
#include "ui/TfHeadSet.h"
#include "ui_TfPopSet.h"

namespace kvui {

TfPopSet::TfPopSet(Boxes& boxes, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TfPopSet>()), boxes_(boxes) {
    ui_->setupUi(this);
    // The fields of both groups start in one column.
    int labelWidth = 0;
    const QList<QLabel*> labels{ui_->lbPopHost,  ui_->lbMailAddr, ui_->lbPopPswd, ui_->lbPopUser,
                                ui_->lbSmtpHost, ui_->lbSmtpUser, ui_->lbSmtpPswd};
    // Widening every label to the widest one's size hint gives all edits the same left edge; for
    // example, hints of 70 and 95 pixels both become 95.
    for (QLabel* label : labels) labelWidth = std::max(labelWidth, label->sizeHint().width());
    for (QLabel* label : labels) label->setMinimumWidth(labelWidth);
    connect(ui_->btnOk, &QPushButton::clicked, this, [this] {
        if (Check()) accept();
    });
    connect(ui_->btnCancel, &QPushButton::clicked, this, &TfPopSet::reject);
    connect(ui_->btnBack, &QPushButton::clicked, this, [this] { done(kBackResult); });
    connect(ui_->cbSmtpAuth, &QCheckBox::toggled, this, &TfPopSet::ShowAuth);
}

TfPopSet::~TfPopSet() = default;

void TfPopSet::Fill(const kv::Settings& s) {
    ui_->edPopHost->setText(QString::fromStdString(s.PopHost));
    ui_->edMailAddr->setText(QString::fromStdString(s.MailAddr));
    ui_->edPopUser->setText(QString::fromStdString(s.PopUser));
    ui_->edPopPswd->setText(QString::fromStdString(s.PopPswd));
    ui_->edSmtpHost->setText(QString::fromStdString(s.SmtpHost));
    ui_->edSmtpUser->setText(QString::fromStdString(s.SmtpUser));
    ui_->edSmtpPswd->setText(QString::fromStdString(s.SmtpPswd));
    const auto echo = s.HidePswd ? QLineEdit::Password : QLineEdit::Normal;
    ui_->edPopPswd->setEchoMode(echo);
    ui_->edSmtpPswd->setEchoMode(echo);
    ui_->cbSmtpAuth->setChecked(s.SmtpAuth);
    // Called directly because setChecked emits toggled only when the state changes, so a box that
    // already matches would leave the SMTP password's enabled state unset.
    ShowAuth(s.SmtpAuth);
}

QString TfPopSet::PopHost() const {
    return ui_->edPopHost->text();
}
QString TfPopSet::MailAddr() const {
    return ui_->edMailAddr->text();
}
QString TfPopSet::PopUser() const {
    return ui_->edPopUser->text();
}
QString TfPopSet::PopPswd() const {
    return ui_->edPopPswd->text();
}
QString TfPopSet::SmtpHost() const {
    return ui_->edSmtpHost->text();
}
QString TfPopSet::SmtpUser() const {
    return ui_->edSmtpUser->text();
}
QString TfPopSet::SmtpPswd() const {
    return ui_->edSmtpPswd->text();
}
bool TfPopSet::SmtpAuth() const {
    return ui_->cbSmtpAuth->isChecked();
}

void TfPopSet::ShowAuth(bool on) {
    ui_->lbSmtpPswd->setEnabled(on);
    ui_->edSmtpPswd->setEnabled(on);
}

bool TfPopSet::Check() {
    struct Rule {
        bool failed;
        const char* message;
        QLineEdit* field;
    };
    const bool auth = SmtpAuth();
    // All values are read before any rule is tested; the first failing rule in this order shows
    // its message, takes the focus and stops the check. trimmed() makes a field of only spaces
    // count as empty, the SMTP user and password are required only with authentication on, and the
    // POP3 user has no rule, so it may stay empty.
    const Rule rules[] = {
        {PopHost().trimmed().isEmpty(), "POP3 Host is not specified!", ui_->edPopHost},
        {MailAddr().trimmed().isEmpty(), "POP3 Address is not specified!", ui_->edMailAddr},
        {PopPswd().trimmed().isEmpty(), "POP3 Password is not specified!", ui_->edPopPswd},
        {SmtpHost().trimmed().isEmpty(), "SMTP Host is not specified!", ui_->edSmtpHost},
        {auth && SmtpUser().trimmed().isEmpty(), "SMTP User is not specified!", ui_->edSmtpUser},
        {auth && SmtpPswd().trimmed().isEmpty(), "SMTP Pasword is not specified!", ui_->edSmtpPswd},
    };
    for (const Rule& rule : rules) {
        if (!rule.failed) continue;
        boxes_.Error(this, rule.message);
        rule.field->setFocus();
        return false;
    }
    return true;
}

}  // namespace kvui
