// The transfer task list: the store of every file transfer of the installation, downloads and
// uploads with all peers, and what the task window shows of them. Each row owns its transfer;
// a session takes its next waiting transfer from the top; transfers are stopped, cancelled and
// cleared here. The window (TfTask) observes the model and draws it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/TransferQueue.h"

namespace kv {

struct TFileObj;
class TPeer;

// What the task window learns from the model.
class TaskListObserver {
  public:
    virtual ~TaskListObserver() = default;
    // A row was appended (the window is shown, or restored and raised, after this).
    virtual void RowAdded(std::size_t index) { (void)index; }
    // Show the window (or restore and raise it).
    virtual void ShowTaskList() {}
    // A row's icon, size or status text changed in a refresh.
    virtual void RowRedrawn(std::size_t index) { (void)index; }
    // A row was removed (indexes after it moved up by one).
    virtual void RowRemoved(std::size_t index) { (void)index; }
    // The three status panels were rewritten.
    virtual void PanelsChanged() {}
};

struct TaskRow {
    std::unique_ptr<TFileObj> task;
    int icon = 0;
    std::string file;    // "File": the name without its folder
    std::string size;    // "Size"
    std::string action;  // "Action": "Download" or "Upload"
    std::string peer;    // "Peer"
    std::string status;  // "Status"
};

class TaskList final : public TransferQueue {
  public:
    TaskList();
    ~TaskList();  // destroys every remaining task
    TaskList(const TaskList&) = delete;
    TaskList& operator=(const TaskList&) = delete;

    void SetObserver(TaskListObserver* observer) { observer_ = observer; }

    // Appends a row for the task (icon 0, File, Size, Action, Peer; Status empty) and shows the
    // window. shownSize < 0 leaves Size empty; otherwise it is shown as a plain number until
    // the first refresh.
    // Rows of ended transfers that peers started are kept up to this count; the oldest goes
    // when another is added.
    static constexpr std::size_t kMaxEndedServedRows = 200;
    TFileObj& Add(std::unique_ptr<TFileObj> task, std::int64_t shownSize) override;

    // The first task from the top that belongs to the session and is waiting; none if none.
    [[nodiscard]] TFileObj* NextWaiting(const TPeer& peer) const override;
    // The listed task with this serial number (looked up for every piece a transfer sends or
    // receives, hence the index).
    [[nodiscard]] TFileObj* Find(std::uint64_t serial) const override;

    // The once-a-second refresh: every row whose task changed since it was last drawn is
    // redrawn; the panels are rewritten only when some row was. Returns whether any was.
    bool Refresh();
    // When a listed transfer ends (completed or failed) its row and the panels are redrawn at
    // once, while running progress waits for the periodic refresh; then the hook is called
    // with the task (for the ends that Stop and Cancel all cause too).
    void SetEndedHook(std::function<void(TFileObj&)> hook) { endedHook_ = std::move(hook); }

    // "Stop task" for a row; "Cancel all tasks" (every row, last to first); "Clear non-active
    // tasks" (every stopped or completed row, last to first, destroying its task).
    void Stop(std::size_t index);
    void CancelAll();
    void ClearNonActive();
    // Whether "Stop task" is enabled for the selection (none: disabled).
    [[nodiscard]] bool CanStop(std::optional<std::size_t> selected) const;

    [[nodiscard]] std::size_t Count() const { return rows_.size(); }
    [[nodiscard]] const TaskRow& Row(std::size_t index) const { return rows_[index]; }
    // The row of a task, if it is listed.
    [[nodiscard]] std::optional<std::size_t> IndexOf(const TFileObj* task) const;

    // Status panels as last written: "Stopped: n", "Completed: n", "Total: n".
    [[nodiscard]] const std::string& StoppedPanel() const { return stoppedPanel_; }
    [[nodiscard]] const std::string& CompletedPanel() const { return completedPanel_; }
    [[nodiscard]] const std::string& TotalPanel() const { return totalPanel_; }

    // TransferQueue: every listed task (for the transfer service's bookkeeping).
    void ForEachTransfer(const std::function<void(TFileObj&)>& f) const override {
        for (const TaskRow& row : rows_) f(*row.task);
    }

  private:
    // Takes the row's texts and icon from its task and tells the observer.
    void Redraw(std::size_t index);
    // A listed task's transfer ended: its row and the panels are redrawn.
    void RowEnded(TFileObj& task);
    void WritePanels(std::size_t stopped, std::size_t completed);
    void RewritePanels();
    void DropOldServedRows();
    // Removes a row, destroying its task, and tells the observer.
    void EraseRow(std::size_t index);

    std::vector<TaskRow> rows_;
    std::unordered_map<std::uint64_t, TFileObj*> bySerial_;
    // No row above this one is waiting (see NextWaiting).
    mutable std::size_t firstWaiting_ = 0;
    std::uint64_t nextSerial_ = 1;
    TaskListObserver* observer_ = nullptr;
    std::function<void(TFileObj&)> endedHook_;
    // Where the last ended row was found: transfers end roughly in the order of the list.
    std::size_t endedHint_ = 0;
    // Set while Stop and CancelAll end transfers themselves; they redraw once at their end.
    bool ending_ = false;
    std::string stoppedPanel_ = "Stopped: 0";
    std::string completedPanel_ = "Completed: 0";
    std::string totalPanel_ = "Total: 0";
};

}  // namespace kv
