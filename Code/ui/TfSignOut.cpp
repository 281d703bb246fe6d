/*
 * A small always-on-top dialog that is laid out by hand, then bounces its label left and right
 * while it is shown. showEvent starts the timer and hideEvent stops it; each timeout moves the
 * label kStepPixels one way. Skip, closing the window and Esc all set skipped_, which ShowSignOut
 * clears each time it shows the window.
 */
#include "ui/TfSignOut.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "ui_TfSignOut.h"

namespace kvui {

namespace {
constexpr int kMargin = 14;
// The window is this much wider than the label, so the label has this many pixels to move across.
constexpr int kTravel = 90;  // room the label has to move in
}  // namespace

TfSignOut::TfSignOut(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint |
                          Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::TfSignOut>()) {
    ui_->setupUi(this);
    // The label moves, so the window is laid out by hand around its size.
    ui_->lbSignOut->adjustSize();
    ui_->btnSkip->adjustSize();
    const QSize label = ui_->lbSignOut->size();
    const QSize button = ui_->btnSkip->sizeHint().expandedTo(QSize(88, 0));
    const int width = label.width() + kTravel;
    // The label starts centred: a 120-pixel label gives a window 210 wide and x = (210 - 120) / 2
    // = 45.
    ui_->lbSignOut->move((width - label.width()) / 2, kMargin);
    ui_->btnSkip->setGeometry((width - button.width()) / 2, kMargin * 2 + label.height(),
                              button.width(), button.height());
    setFixedSize(width, kMargin * 3 + label.height() + button.height());

    timer_.setInterval(kStepMs);
    connect(&timer_, &QTimer::timeout, this, &TfSignOut::MoveLabel);
    // Skip only sets the flag; the window stays up until ShowSignOut(false) hides it.
    connect(ui_->btnSkip, &QPushButton::clicked, this, [this] { skipped_ = true; });
}

TfSignOut::~TfSignOut() = default;

void TfSignOut::ShowSignOut(bool visible) {
    if (!visible) {
        hide();
        return;
    }
    skipped_ = false;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
}

void TfSignOut::showEvent(QShowEvent* event) {
    timer_.start();
    QDialog::showEvent(event);
}

void TfSignOut::hideEvent(QHideEvent* event) {
    timer_.stop();
    QDialog::hideEvent(event);
}

void TfSignOut::closeEvent(QCloseEvent* event) {
    // Closing the window is a skip: the wait would otherwise go on with nothing to show it.
    skipped_ = true;
    QDialog::closeEvent(event);
}

void TfSignOut::reject() {
    skipped_ = true;  // Esc
    QDialog::reject();
}

void TfSignOut::MoveLabel() {
    QLabel* label = ui_->lbSignOut;
    int x = label->x();
    if (direction_ > 0) {
        // The label turns before its right edge comes within 6 pixels of the window's edge, and it
        // does not move on the tick it turns. With width 210 and label 120 at x = 84: 84 + 120 + 2
        // = 206 > 204, so it turns.
        if (x + label->width() + kStepPixels > width() - 6)
            direction_ = -1;
        else
            x += kStepPixels;
    } else {
        if (x < 2)
            direction_ = 1;
        else
            x -= kStepPixels;
    }
    label->move(x, label->y());
}

}  // namespace kvui
