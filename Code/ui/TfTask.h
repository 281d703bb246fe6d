// The transfer task list window: every download and upload with every peer, one row per task
// of the installation's TaskList (drawn by TaskListModel, the running transfer's Status cell
// as a progress bar), the three count panels, and the actions Stop, Cancel all, Clear and
// Close. A top-level window of its own, created once and only shown and hidden; shown, or
// restored and raised, whenever a task is added. Its layout keys (fTask...) live in [Layout]
// of kvnet.con, read at creation and written when the window is destroyed; the Size column is
// never narrower than the widest "done/total" text, and without a stored width the window
// opens wide enough for every column. A row shows its transfer's end as soon as the task list
// reports it; running progress arrives with the task list's once-a-second refresh.
#pragma once

#include <QMainWindow>

#include <optional>
#include <string>

class QLabel;
class QTreeView;

namespace kv {
class Installation;
class TaskList;
}  // namespace kv

namespace kvui {

class TaskListModel;

class TfTask final : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr int kPanelWidth = 90;
    // The window's width when none is stored, unless its columns need more.
    static constexpr int kDesignWidth = 582;
    // The widest Size text of a transfer under way whose size fits the head's 32-bit field.
    static constexpr const char* kWidestSizeText = "2,147,483,647/2,147,483,647";

    TfTask(kv::Installation& inst, kv::TaskList& tasks, QWidget* parent = nullptr);
    ~TfTask() override;

    // Sets the caption (own name + "'s tasks - Korvanta Net") and shows the window, or
    // restores and raises it.
    void ShowTasks();
    // Writes the fTask keys into kvnet.con; false when the file could not be written.
    bool WriteLayout();

    [[nodiscard]] TaskListModel& Model() const { return *model_; }
    [[nodiscard]] QTreeView* List() const { return lvTasks_; }
    [[nodiscard]] QString PanelText(int panel) const;  // 0 stopped, 1 completed, 2 total
    // The width a cell of the list needs to show the text whole.
    [[nodiscard]] int CellWidth(const QString& text) const;

    QAction* actStop;
    QAction* actCancel;
    QAction* actClear;
    QAction* actClose;

  private:
    void ReadLayout();
    void UpdateStop();
    void UpdatePanels();
    [[nodiscard]] std::optional<std::size_t> SelectedRow() const;

    kv::Installation& inst_;
    kv::TaskList& tasks_;
    TaskListModel* model_;
    QTreeView* lvTasks_;
    QLabel* panels_[3];
};

}  // namespace kvui
