/*
 * Edits five of the installation's settings in a modal dialog and keeps the desktop autostart
 * entry in line with one of them. Run fills the checkboxes from the current settings and shows the
 * dialog through Boxes. Only when it returns Accepted does ApplyValues write them back in one
 * ChangeSettings call and then set or remove the autostart entry.
 */
#include "ui/TfPrefer.h"

#include <QCoreApplication>

#include "core/Installation.h"
#include "platform/Autostart.h"
#include "ui/Boxes.h"
#include "ui_TfPrefer.h"

namespace kvui {

TfPrefer::TfPrefer(kv::Installation& installation, Boxes& boxes, QString executablePath,
                   QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TfPrefer>()),
      installation_(installation),
      boxes_(boxes),
      executablePath_(std::move(executablePath)) {
    ui_->setupUi(this);
    connect(ui_->btnOk, &QPushButton::clicked, this, &TfPrefer::accept);
    connect(ui_->btnCancel, &QPushButton::clicked, this, &TfPrefer::reject);
}

TfPrefer::~TfPrefer() = default;

void TfPrefer::Fill() {
    const kv::Settings& s = installation_.GetSettings();
    ui_->cbCompression->setChecked(s.UseCompression);
    ui_->cbAutoRun->setChecked(s.AutoRun);
    ui_->cbSound->setChecked(s.UseSound);
    ui_->cbTray->setChecked(s.UseTray);
    ui_->cbHidePswd->setChecked(s.HidePswd);
}

bool TfPrefer::Run(QWidget* parent) {
    Fill();
    PlaceOver(*this, parent);
    // Cancel or closing the window returns before ApplyValues, so the settings and the autostart
    // entry stay untouched.
    if (boxes_.Exec(*this) != QDialog::Accepted) return false;
    ApplyValues();
    return true;
}

void TfPrefer::ApplyValues() {
    // Read once so the settings and the autostart choice below use the same value.
    const bool autoRun = ui_->cbAutoRun->isChecked();
    installation_.ChangeSettings([&](kv::Settings& s) {
        s.UseCompression = ui_->cbCompression->isChecked();
        s.AutoRun = autoRun;
        s.UseSound = ui_->cbSound->isChecked();
        s.UseTray = ui_->cbTray->isChecked();
        s.HidePswd = ui_->cbHidePswd->isChecked();
    });
    // An empty executablePath_ falls back to the path of the running program.
    const std::string program =
        (executablePath_.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath_)
            .toStdString();
    // The preference stays as chosen either way; the user learns that the entry is missing
    // (or still there) instead of finding out at the next login.
    if (autoRun && !kv::SetAutostart(program))
        boxes_.Warning(this, "The start-up entry could not be written to " +
                                 QString::fromStdString(kv::AutostartEntryPath()) + "!");
    if (!autoRun && !kv::RemoveAutostart())
        boxes_.Warning(this, "The start-up entry could not be removed from " +
                                 QString::fromStdString(kv::AutostartEntryPath()) + "!");
}

}  // namespace kvui
