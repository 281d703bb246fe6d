/*
 * Computes the banner label's bouncing drift as a pure function and applies it to the red bold
 * label. Step reads the label's size and position, passes the stored step through DriftStep, and
 * keeps the possibly reversed step for the next tick. The panel fills its background with the
 * palette's Base colour.
 */
#include "ui/BannerPanel.h"

#include <QLabel>

namespace kvui {

Drift DriftStep(QSize panelSize, QSize labelSize, QPoint pos, int dx, int dy) {
    Drift d;
    d.dx = dx;
    d.dy = dy;
    // The label keeps 2 pixels clear at the left and right and 1 at the top and bottom. For
    // example, a panel 200 wide with a label 150 wide gives maxX 48.
    const int maxX = panelSize.width() - labelSize.width() - 2;
    const int maxY = panelSize.height() - labelSize.height() - 1;
    // A label that cannot fit is hidden, and its position and step stay as they were until the
    // panel grows.
    if (maxX <= 2 || maxY <= 2) {
        d.visible = false;
        d.pos = pos;
        return d;
    }
    int x = pos.x() + d.dx;
    // On leaving the range, the step reverses and x stays where it is for this tick. For example,
    // with maxX 48, pos 48 and dx 1, x would be 49, so dx becomes -1 and x stays 48. After a
    // shrink, a label already past the limit is pulled back to maxX - 1.
    if (x < 2 || x > maxX) {
        d.dx = -d.dx;
        x = pos.x();
        if (x > maxX) x = maxX - 1;
    }
    int y = pos.y() + d.dy;
    if (y < 1 || y > maxY) {
        d.dy = -d.dy;
        y = pos.y();
        if (y > maxY) y = maxY - 1;
    }
    d.pos = QPoint(x, y);
    return d;
}

BannerPanel::BannerPanel(QWidget* parent) : QWidget(parent), label_(new QLabel(this)) {
    setObjectName("pnlCrucial");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    setPalette(pal);
    label_->setObjectName("lblCrucial");
    QFont font = label_->font();
    font.setBold(true);
    font.setPointSize(12);
    label_->setFont(font);
    QPalette labelPal = label_->palette();
    labelPal.setColor(QPalette::WindowText, Qt::red);
    label_->setPalette(labelPal);
    // The start is the smallest position DriftStep allows.
    label_->move(2, 1);
}

void BannerPanel::SetText(const QString& text) {
    label_->setText(text);
    // The label is resized to its text, because DriftStep works from its size.
    label_->adjustSize();
}

void BannerPanel::Step() {
    const Drift d = DriftStep(size(), label_->size(), label_->pos(), dx_, dy_);
    dx_ = d.dx;
    dy_ = d.dy;
    // Visibility is set at every tick, so the label reappears once the panel has room again.
    label_->setVisible(d.visible);
    if (d.visible) label_->move(d.pos);
}

}  // namespace kvui
