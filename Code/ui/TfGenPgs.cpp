/*
 * Runs a fixed-size progress dialog that has only a title bar and keeps its cancel button hidden.
 * ShowProgress resets the bar, shows and centres the window, raises it except on the offscreen
 * platform, and processes pending events. SetProgress processes events as well, so the bar
 * repaints while the caller's work runs on the same thread between calls.
 */
#include "ui/TfGenPgs.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include "ui/DialogHost.h"
#include "ui_TfGenPgs.h"

namespace kvui {

TfGenPgs::TfGenPgs(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui_(std::make_unique<Ui::TfGenPgs>()) {
    ui_->setupUi(this);
    setFixedSize(427, 100);
    ui_->btnCancel->hide();
}

TfGenPgs::~TfGenPgs() = default;

void TfGenPgs::ShowProgress(const QString& caption) {
    setWindowTitle(caption);
    ui_->pbProgress->setValue(0);
    show();
    CentreOnScreen(this);
    if (QGuiApplication::platformName() != "offscreen") raise();
    QCoreApplication::processEvents();
}

void TfGenPgs::SetProgress(int value) {
    ui_->pbProgress->setValue(value);
    QCoreApplication::processEvents();
}

int TfGenPgs::Progress() const {
    return ui_->pbProgress->value();
}

}  // namespace kvui
