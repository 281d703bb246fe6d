// Draws the task list's Status cell as a progress bar while a transfer runs: the bar filled
// to the model's progress value, with the cell's own text ("45.3% at 12,345/Sec") on it.
// Other cells are drawn as usual.
#pragma once

#include <QStyledItemDelegate>

namespace kvui {

class TaskProgressDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace kvui
