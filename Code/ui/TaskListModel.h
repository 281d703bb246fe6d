// The transfer task list as a table model: one row per task of the installation's TaskList,
// with the columns "File", "Size", "Action", "Peer" and "Status" and the row icon in the first.
// It follows the list as its TaskListObserver (row added → inserted, redrawn → changed, removed
// → removed) and passes the list's requests to show the window and its panel changes on as
// signals.
#pragma once

#include <QAbstractTableModel>

#include "core/uTask.h"

namespace kvui {

class TaskListModel final : public QAbstractTableModel, public kv::TaskListObserver {
    Q_OBJECT
  public:
    enum Column { colFile, colSize, colAction, colPeer, colStatus, colCount };
    // The Status column's transfer progress from 0 to 1 while the data moves (a double);
    // no value otherwise.
    static constexpr int ProgressRole = Qt::UserRole + 1;

    // Observes the list until destroyed.
    explicit TaskListModel(kv::TaskList& tasks, QObject* parent = nullptr);
    ~TaskListModel() override;

    [[nodiscard]] kv::TaskList& Tasks() const { return tasks_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // kv::TaskListObserver
    void RowAdded(std::size_t index) override;
    void ShowTaskList() override;
    void RowRedrawn(std::size_t index) override;
    void RowRemoved(std::size_t index) override;
    void PanelsChanged() override;

  signals:
    void showRequested();
    void panelsChanged();

  private:
    kv::TaskList& tasks_;
    int rows_ = 0;  // the rows announced to the views
};

}  // namespace kvui
