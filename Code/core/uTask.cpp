#include "core/uTask.h"

#include "protocol/PeersTransfer.h"

namespace kv {

TaskList::TaskList() = default;

TaskList::~TaskList() {
    // Tasks go first, last row first, each releasing its file and temporary file.
    // The index goes with each row, so a task destroyed later finds no other in it.
    while (!rows_.empty()) {
        bySerial_.erase(rows_.back().task->serial);
        rows_.pop_back();
    }
}

TFileObj& TaskList::Add(std::unique_ptr<TFileObj> task, std::int64_t shownSize) {
    TaskRow row;
    row.icon = 0;
    row.file = task->name;
    row.size = shownSize < 0 ? std::string() : std::to_string(shownSize);
    row.action = task->direction == tdUpload ? "Upload" : "Download";
    row.peer = task->peerName;
    task->shown = false;
    task->serial = nextSerial_++;
    task->ended = [this](TFileObj& t) { RowEnded(t); };
    row.task = std::move(task);
    TFileObj& ref = *row.task;
    bySerial_[ref.serial] = &ref;
    DropOldServedRows();
    rows_.push_back(std::move(row));
    if (observer_) {
        observer_->RowAdded(rows_.size() - 1);
        observer_->ShowTaskList();
    }
    return ref;
}

void TaskList::DropOldServedRows() {
    // Rows of ended transfers that peers started: a peer asking again and again (for a file
    // that is not there, say) would otherwise leave a row behind for every request.
    std::size_t ended = 0;
    std::optional<std::size_t> oldest;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const TFileObj& t = *rows_[i].task;
        if (t.slot != 1 || (t.status != tsFailed && t.status != tsCompleted)) continue;
        if (!oldest) oldest = i;
        ++ended;
    }
    if (ended < kMaxEndedServedRows || !oldest) return;
    EraseRow(*oldest);
}

void TaskList::EraseRow(std::size_t index) {
    // Out of the list and the index first: the task's destructor may look its serial up.
    std::unique_ptr<TFileObj> doomed = std::move(rows_[index].task);
    bySerial_.erase(doomed->serial);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
    if (index < firstWaiting_) --firstWaiting_;
    doomed.reset();
    if (observer_) observer_->RowRemoved(index);
}

TFileObj* TaskList::Find(std::uint64_t serial) const {
    const auto it = bySerial_.find(serial);
    return it == bySerial_.end() ? nullptr : it->second;
}

TFileObj* TaskList::NextWaiting(const TPeer& peer) const {
    // A task never returns to waiting and new tasks are appended: the rows above the first
    // waiting one are passed over for good, so a folder of thousands of files does not make
    // every start walk the rows of all the files done before it.
    while (firstWaiting_ < rows_.size() && rows_[firstWaiting_].task->status != tsWaiting)
        ++firstWaiting_;
    for (std::size_t i = firstWaiting_; i < rows_.size(); ++i) {
        const TFileObj& t = *rows_[i].task;
        if (t.status == tsWaiting && t.session.Get() == &peer) return rows_[i].task.get();
    }
    return nullptr;
}

bool TaskList::Refresh() {
    bool redrawn = false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].task->shown) continue;
        Redraw(i);
        redrawn = true;
    }
    if (redrawn) RewritePanels();
    return redrawn;
}

void TaskList::Redraw(std::size_t index) {
    TaskRow& row = rows_[index];
    TFileObj& t = *row.task;
    t.shown = true;
    row.icon = TransferIcon(t);
    row.size = TransferSizeText(t);
    row.status = TransferStatusText(t);
    if (observer_) observer_->RowRedrawn(index);
}

void TaskList::RowEnded(TFileObj& task) {
    if (!ending_) {
        std::optional<std::size_t> index;
        for (std::size_t n = 0; n < rows_.size() && !index; ++n) {
            const std::size_t i = (endedHint_ + n) % rows_.size();
            if (rows_[i].task.get() == &task) index = i;
        }
        if (index) {
            endedHint_ = *index;
            Redraw(*index);
            RewritePanels();
        }
    }
    if (endedHook_) endedHook_(task);
}

void TaskList::RewritePanels() {
    std::size_t stopped = 0;
    std::size_t completed = 0;
    for (const TaskRow& row : rows_) {
        if (row.task->status == tsFailed) ++stopped;
        if (row.task->status == tsCompleted) ++completed;
    }
    WritePanels(stopped, completed);
}

void TaskList::WritePanels(std::size_t stopped, std::size_t completed) {
    stoppedPanel_ = "Stopped: " + std::to_string(stopped);
    completedPanel_ = "Completed: " + std::to_string(completed);
    totalPanel_ = "Total: " + std::to_string(rows_.size());
    if (observer_) observer_->PanelsChanged();
}

void TaskList::Stop(std::size_t index) {
    if (index >= rows_.size()) return;
    ending_ = true;
    CancelTransfer(*rows_[index].task, true);
    ending_ = false;
    Refresh();
}

void TaskList::CancelAll() {
    // One redraw at the end rather than one per cancelled row.
    ending_ = true;
    for (std::size_t i = rows_.size(); i-- > 0;)
        if (i < rows_.size()) CancelTransfer(*rows_[i].task, true);
    ending_ = false;
    Refresh();
}

void TaskList::ClearNonActive() {
    bool removed = false;
    for (std::size_t i = rows_.size(); i-- > 0;) {
        const int status = rows_[i].task->status;
        if (status != tsFailed && status != tsCompleted) continue;
        EraseRow(i);
        removed = true;
    }
    // The counts would otherwise show the removed rows until some task changes.
    if (removed) WritePanels(0, 0);
}

bool TaskList::CanStop(std::optional<std::size_t> selected) const {
    if (!selected || *selected >= rows_.size()) return false;
    const int status = rows_[*selected].task->status;
    return status != tsFailed && status != tsCompleted;
}

std::optional<std::size_t> TaskList::IndexOf(const TFileObj* task) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].task.get() == task) return i;
    return std::nullopt;
}

}  // namespace kv
