/*
 * Paints a cell as a progress bar when it answers TaskListModel::ProgressRole, and as a plain item
 * otherwise. The cell's background, selection included, is drawn first with its text removed; the
 * style's progress bar then goes over it, inset by one pixel, carrying the cell's display text
 * centred.
 */
#include "ui/TaskProgressDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include <algorithm>

#include "ui/TaskListModel.h"

namespace kvui {

void TaskProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const QVariant progress = index.data(TaskListModel::ProgressRole);
    if (!progress.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell's background (selection included) without its text, then the bar over it.
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    cell.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

    QStyleOptionProgressBar bar;
    bar.initFrom(widget);
    bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    bar.direction = option.direction;
    bar.rect = option.rect.adjusted(1, 1, -1, -1);
    bar.fontMetrics = option.fontMetrics;
    bar.minimum = 0;
    bar.maximum = 1000;
    // The fraction is scaled to 0..1000 and rounded: 0.4536 gives 453.6 + 0.5 = 454.1, truncated
    // to 454. Values below 0 or above 1 clamp to the ends.
    bar.progress = std::clamp(static_cast<int>(progress.toDouble() * 1000.0 + 0.5), 0, 1000);
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}

}  // namespace kvui
