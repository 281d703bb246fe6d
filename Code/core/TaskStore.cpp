/*
 * Keeps this side's unfinished transfers in a text file so they survive a restart. ToKeep picks
 * the rows worth keeping from the task list, Text turns them into the file's text, and Save writes
 * that text only when it differs from written_, the text last written or cleanly read. Load reads
 * the file back through Parse, which reads each line with ReadLine, and moves a damaged file
 * aside. Restore then puts the tasks into the list as waiting rows without a session, and Adopt
 * later hands them to a session whose peer name matches once it is ready.
 */
#include "core/TaskStore.h"

#include <set>
#include <tuple>

#include "core/uTask.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "protocol/PeersTransfer.h"

namespace kv {

namespace {

// Parse refuses any text whose first line is not exactly this; Save also uses its length to
// recognise a list with no tasks (heading plus line feed).
constexpr std::string_view kHeading = "KVNET-TASKS 1";

// Why a line cannot be a task, or nothing when it is one (then task is filled).
std::optional<std::string> ReadLine(std::string_view line, StoredTask& task) {
    const std::vector<std::string_view> raw = SplitTabs(line);
    if (raw.size() != 5) return "expected 5 fields, found " + std::to_string(raw.size());
    if (raw[0] != "D" && raw[0] != "U") return "the kind is not D or U";
    std::string fields[4];
    for (int i = 0; i < 4; ++i) {
        // raw[0] is the kind, so field i comes from raw[i + 1]; one field that cannot be unescaped
        // makes the whole line unreadable.
        auto value = UnescapeField(raw[static_cast<std::size_t>(i) + 1]);
        if (!value) return std::string("a broken \\ sequence");
        fields[i] = std::move(*value);
    }
    task.direction = raw[0] == "D" ? tdDownload : tdUpload;
    task.peer = std::move(fields[0]);
    task.path = std::move(fields[1]);
    task.folder = std::move(fields[2]);
    task.name = std::move(fields[3]);
    if (task.peer.empty() || task.path.empty() || task.name.empty())
        return std::string("an empty peer, path or name");
    // Local paths are absolute: a download is written there, an upload read from there.
    const std::string& local = task.direction == tdDownload ? task.folder : task.path;
    if (local.empty() || local.front() != '/')
        return std::string("a local path that is not absolute");
    // Keeps a download's folder ending in "/", as StoredTask expects: "/home/u/in" becomes
    // "/home/u/in/". back() is safe here because an empty local path was already refused.
    if (task.direction == tdDownload && local.back() != '/') task.folder += '/';
    return std::nullopt;
}

// A transfer still in progress counts as interrupted, since the program ended under it; a failed
// one counts only for a communication error. Done, cancelled and every other state are not kept.
bool Interrupted(const TFileObj& t) {
    switch (t.status) {
        case tsWaiting:
        case tsHeader:
        case tsRunning:
        case tsFinishing:
            return true;
        case tsFailed:
            return t.error == terr::Communication;
        default:
            return false;
    }
}

StoredTask FromTransfer(const TFileObj& t) {
    StoredTask s;
    s.direction = t.direction;
    s.peer = t.peerName;
    s.name = t.name;
    // A download's path becomes the local file once its head arrived.
    s.path = t.direction == tdDownload && !t.remotePath.empty() ? t.remotePath : t.path;
    s.folder = t.targetFolder;
    return s;
}

}  // namespace

TaskStore::TaskStore(std::string path) : path_(std::move(path)) {}

std::vector<StoredTask> TaskStore::ToKeep(const TaskList& tasks) {
    // Lowest rows first, so that the last row of each transfer decides.
    std::vector<StoredTask> kept;
    std::set<std::tuple<int, std::string, std::string, std::string>> seen;
    // Runs from the highest row index down, so the newest row of a transfer is seen first and
    // claims its key. Example: row 3 failed on the connection, and row 7 is the same transfer
    // queued again and completed; row 7 records the key without being kept, and row 3 is then
    // skipped.
    for (std::size_t i = tasks.Count(); i-- > 0;) {
        const TFileObj& t = *tasks.Row(i).task;
        // Rows started by the peer (slot not 0) are not ours to resume; an empty peer name would
        // be refused by ReadLine anyway.
        if (t.slot != 0 || t.peerName.empty()) continue;
        StoredTask s = FromTransfer(t);
        if (!seen.emplace(s.direction, s.peer, s.path, s.folder).second) continue;
        if (Interrupted(t)) kept.push_back(std::move(s));
    }
    // kept is in descending row order, so the cut drops the lowest rows; the reversal then
    // restores list order.
    if (kept.size() > kMaxTasks) kept.resize(kMaxTasks);
    return {kept.rbegin(), kept.rend()};
}

std::string TaskStore::Text(const std::vector<StoredTask>& tasks) {
    std::string text(kHeading);
    text += '\n';
    for (const StoredTask& t : tasks) {
        text += t.direction == tdDownload ? "D" : "U";
        // The field order matches ReadLine's fields[0..3].
        for (const std::string* field : {&t.peer, &t.path, &t.folder, &t.name}) {
            text += '\t';
            text += EscapeField(*field);
        }
        text += '\n';
    }
    return text;
}

std::optional<std::vector<StoredTask>> TaskStore::Parse(std::string_view text,
                                                        std::string* problem) {
    std::size_t at = 0;
    // Yields one line per call, without its '\n' and one trailing '\r'. A final line feed yields
    // no extra empty line, because at then equals the size.
    auto nextLine = [&](std::string_view& line) {
        if (at >= text.size()) return false;
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at = end + 1;
        return true;
    };
    std::string_view line;
    if (!nextLine(line) || line != kHeading) {
        if (problem) *problem = "it does not begin with \"" + std::string(kHeading) + "\"";
        return std::nullopt;
    }
    std::vector<StoredTask> tasks;
    std::string first;
    int bad = 0;
    for (int number = 2; nextLine(line); ++number) {
        if (line.empty()) continue;
        StoredTask task;
        if (auto why = ReadLine(line, task)) {
            if (bad++ == 0) first = "line " + std::to_string(number) + ": " + *why;
            continue;
        }
        // The check runs only after a line reads well: the 10001st good line counts as one problem
        // and ends the reading, and the tasks read so far are still returned.
        if (tasks.size() == kMaxTasks) {
            if (bad++ == 0) first = "more than " + std::to_string(kMaxTasks) + " tasks";
            break;
        }
        tasks.push_back(std::move(task));
    }
    if (problem) {
        problem->clear();
        if (bad == 1) *problem = first;
        if (bad > 1) *problem = first + " (and " + std::to_string(bad - 1) + " more)";
    }
    return tasks;
}

TaskStore::Loaded TaskStore::Load() {
    Loaded loaded;
    if (!PathExists(path_)) return loaded;
    std::string error;
    const std::optional<std::string> text = ReadWholeFile(path_, &error);
    std::string problem;
    if (!text) {
        problem = error.empty() ? "it cannot be read" : error;
    } else if (text->size() > kMaxFileBytes) {
        problem = "it is larger than " + std::to_string(kMaxFileBytes) + " bytes";
    } else if (auto tasks = Parse(*text, &problem)) {
        loaded.tasks = std::move(*tasks);
        // written_ is set only after a clean read, so after a partial read the next Save differs
        // and replaces the damaged file with the lines that could be read.
        if (problem.empty()) written_ = *text;
    }
    if (problem.empty()) return loaded;
    loaded.problem = "Saved tasks in " + path_ + " are damaged (" + problem + ")";
    // Kept for the user: the next save writes only what could be read.
    const std::string aside = path_ + ".damaged";
    // Nothing is put aside when the file could not be read at all, and the note is left out when
    // the copy fails.
    if (text && WriteFileAtomic(aside, *text)) loaded.problem += "; the file is kept as " + aside;
    return loaded;
}

bool TaskStore::Save(const TaskList& tasks) {
    std::string text = Text(ToKeep(tasks));
    if (written_ && *written_ == text) return true;
    // Nothing to keep and no file: nothing to write.
    if (!written_ && text.size() == kHeading.size() + 1 && !PathExists(path_)) {
        written_ = std::move(text);
        return true;
    }
    // On failure written_ stays as it was, so the next Save tries again.
    if (!WriteFileAtomic(path_, text)) return false;
    written_ = std::move(text);
    return true;
}

void TaskStore::Restore(TaskList& list, const std::vector<StoredTask>& tasks) {
    for (const StoredTask& s : tasks) {
        auto t = std::make_unique<TFileObj>();
        t->slot = 0;
        t->direction = s.direction;
        t->peerName = s.peer;
        t->name = s.name;
        t->path = s.path;
        t->targetFolder = s.folder;
        // Setting remotePath makes FromTransfer give back the same path, so a restored download is
        // saved unchanged.
        if (s.direction == tdDownload) t->remotePath = s.path;
        // -1 for downloads and for an upload whose file is missing or not a regular file.
        std::int64_t shown = -1;
        if (s.direction == tdUpload)
            if (const auto entry = StatEntry(s.path); entry && entry->isRegular)
                shown = static_cast<std::int64_t>(entry->size);
        list.Add(std::move(t), shown);
    }
}

int TaskStore::Adopt(TaskList& list, TPeer& peer) {
    // Only a live session: an offline entry of the peer list may be dropped, failing its tasks.
    if (peer.Name().empty() || !peer.IsReady()) return 0;
    int adopted = 0;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        TFileObj& t = *list.Row(i).task;
        // The peer name must match exactly; tasks with a session, not waiting, or started by the
        // peer are left alone.
        if (t.session.Get() || t.status != tsWaiting || t.slot != 0 || t.peerName != peer.Name())
            continue;
        t.session = SessionLink(peer);
        ++peer.queuedTasks;
        ++adopted;
    }
    return adopted;
}

}  // namespace kv
