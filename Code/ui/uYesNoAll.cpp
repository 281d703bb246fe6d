#include "ui/uYesNoAll.h"

#include <QKeyEvent>
#include <QRegularExpression>
#include <QStyle>

#include <algorithm>

#include "ui/DialogHost.h"
#include "ui_uYesNoAll.h"

namespace kvui {

namespace {

// Design metrics: the client size, the button row and the label's wrapping width.
constexpr int kDesignWidth = 351;
constexpr int kDesignHeight = 103;
constexpr int kRowLeft = 16;
constexpr int kRowTop = 72;
constexpr int kButtonWidth = 77;
constexpr int kButtonHeight = 25;
constexpr int kButtonGap = 5;
constexpr int kExtraBottom = 6;
constexpr int kLabelWidth = 450;
// The widest a single unbreakable word (a long file name) may make the label.
constexpr int kLabelMaxWidth = 900;

int RightOf(const QWidget* w) {
    return w->x() + w->width();
}

}  // namespace

TfYesNoAll::TfYesNoAll(const QString& question, const QString& caption, bool offerAll,
                       QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TfYesNoAll>()) {
    ui_->setupUi(this);
    setWindowTitle(caption);
    ui_->lblMessage->setText(question);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    ui_->imgIcon->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(iconSize));
    connect(ui_->btnYes, &QPushButton::clicked, this, [this] { done(kYes); });
    connect(ui_->btnNo, &QPushButton::clicked, this, [this] { done(kNo); });
    connect(ui_->btnYesToAll, &QPushButton::clicked, this, [this] { done(kYesToAll); });
    connect(ui_->btnNoToAll, &QPushButton::clicked, this, [this] { done(kNoToAll); });
    Arrange(offerAll);
    ui_->btnNo->setFocus();
}

TfYesNoAll::~TfYesNoAll() = default;

void TfYesNoAll::Arrange(bool offerAll) {
    // The label wraps at its design width, wider only for a word that does not fit in it.
    QLabel* label = ui_->lblMessage;
    const QFontMetrics metrics(label->font());
    int labelWidth = kLabelWidth;
    for (const QString& word : label->text().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        labelWidth =
            std::max(labelWidth, std::min(kLabelMaxWidth, metrics.horizontalAdvance(word) + 4));
    label->setGeometry(label->x(), label->y(), labelWidth, label->heightForWidth(labelWidth));
    const int iconSize = ui_->imgIcon->pixmap().width();
    ui_->imgIcon->resize(std::max(33, iconSize), std::max(35, iconSize));

    // Buttons keep their design size unless the font needs more; the row keeps its gaps.
    QPushButton* row[] = {ui_->btnYes, ui_->btnNo, ui_->btnYesToAll, ui_->btnNoToAll};
    int width = kButtonWidth, height = kButtonHeight;
    for (QPushButton* b : row) {
        width = std::max(width, b->sizeHint().width());
        height = std::max(height, b->sizeHint().height());
    }
    for (int i = 0; i < 4; ++i)
        row[i]->setGeometry(kRowLeft + i * (width + kButtonGap), kRowTop, width, height);
    ui_->btnYesToAll->setVisible(offerAll);
    ui_->btnNoToAll->setVisible(offerAll);
    QPushButton* last = offerAll ? ui_->btnNoToAll : ui_->btnNo;

    int dialogWidth = kDesignWidth;
    if (dialogWidth < RightOf(label)) dialogWidth = RightOf(label) + 20;
    dialogWidth = std::max(dialogWidth, RightOf(last) + kRowLeft);
    const int shift = (dialogWidth - RightOf(last) - ui_->btnYes->x()) / 2;

    // A little more room under the buttons than the design's 6 pixels, to match the sides.
    int dialogHeight = kDesignHeight + kExtraBottom + (height - kButtonHeight);
    int rowTop = kRowTop;
    const int labelBottom = label->y() + label->height();
    const int iconBottom = ui_->imgIcon->y() + ui_->imgIcon->height();
    if (rowTop - labelBottom < 6) rowTop = labelBottom + 10;
    rowTop = std::max(rowTop, iconBottom + 6);
    dialogHeight += rowTop - kRowTop;
    for (QPushButton* b : row) b->move(b->x() + shift, rowTop);
    setFixedSize(dialogWidth, dialogHeight);
}

int TfYesNoAll::Ask() {
    CentreOnScreen(this);
    return exec();
}

void TfYesNoAll::reject() {
    done(kClosed);
}

void TfYesNoAll::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        done(kNo);
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace kvui
