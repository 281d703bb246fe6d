/*
 * Runs the hub page. Ok accepts only when the URL field holds more than spaces, and Back ends the
 * dialog with kBackResult. The check box and the field stay in step both ways: ticking swaps the
 * public hub in, and unticking puts back what was typed before.
 */
#include "ui/TfHubSet.h"

#include "discovery/uHubRun.h"
#include "ui/Boxes.h"
#include "ui/TfHeadSet.h"
#include "ui_TfHubSet.h"

namespace kvui {

TfHubSet::TfHubSet(Boxes& boxes, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TfHubSet>()), boxes_(boxes) {
    ui_->setupUi(this);
    connect(ui_->btnOk, &QPushButton::clicked, this, [this] {
        if (Url().trimmed().isEmpty()) {
            boxes_.Error(this, "The path is not specified!");
            ui_->edUrl->setFocus();
            return;
        }
        accept();
    });
    connect(ui_->btnCancel, &QPushButton::clicked, this, &TfHubSet::reject);
    connect(ui_->btnBack, &QPushButton::clicked, this, [this] { done(kBackResult); });
    // clicked, not toggled: setting the box from an edit must not replace the text.
    connect(ui_->cbPublicHub, &QCheckBox::clicked, this, &TfHubSet::cbPublicHubClick);
    // textEdited fires only for typing, not for setText, so the box follows the user's edits
    // without reacting to its own swaps; typing the public address exactly ticks it.
    connect(ui_->edUrl, &QLineEdit::textEdited, this,
            [this](const QString& text) { ui_->cbPublicHub->setChecked(text == PublicHub()); });
}

TfHubSet::~TfHubSet() = default;

QString TfHubSet::PublicHub() {
    return QString::fromUtf8(kv::kDefaultWebHub);
}

void TfHubSet::Fill(const std::string& webHub) {
    const QString url = webHub.empty() ? PublicHub() : QString::fromStdString(webHub);
    // Because the remembered text is cleared here, unticking right after Fill leaves the field
    // empty, for example when the stored hub was the public one.
    typedUrl_.clear();
    ui_->edUrl->setText(url);
    ui_->cbPublicHub->setChecked(url == PublicHub());
}

QString TfHubSet::Url() const {
    return ui_->edUrl->text();
}

void TfHubSet::cbPublicHubClick(bool checked) {
    if (checked) {
        typedUrl_ = ui_->edUrl->text();
        ui_->edUrl->setText(PublicHub());
    } else {
        ui_->edUrl->setText(typedUrl_);
    }
}

}  // namespace kvui
