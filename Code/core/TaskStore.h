// The transfers this installation started that were still waiting or were interrupted (the
// connection ended, or the program did) are kept in a file beside kvnet.con ("kvnet.tasks"),
// and listed again as waiting at the next start. A restored task has no session: it belongs to
// the peer of its name and starts once a session with that name is ready (Adopt).
//
// The file is text, one task a line after a heading line; fields are separated by tabs, and a
// backslash, tab, line feed or carriage return inside a field is written as \\, \t, \n or \r:
//     KVNET-TASKS 1
//     D <peer> <remote path> <local folder> <name>
//     U <peer> <local file> <remote folder> <name>
// It is written whole through a temporary file, so a crash leaves the old or the new list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class TaskList;
class TPeer;

// One kept task: what it takes to queue it again.
struct StoredTask {
    int direction = 0;   // tdDownload or tdUpload
    std::string peer;    // the peer's announced name
    std::string path;    // download: the remote path ("\" separated); upload: the local file
    std::string folder;  // download: the local folder (with "/"); upload: the remote folder
    std::string name;    // what the task list shows as "File"

    bool operator==(const StoredTask&) const = default;
};

class TaskStore {
  public:
    // At most this many tasks are kept and read; a longer file is damaged.
    static constexpr std::size_t kMaxTasks = 10000;
    static constexpr std::size_t kMaxFileBytes = 16 << 20;

    // path: the file (for example the program folder + "kvnet.tasks").
    explicit TaskStore(std::string path);

    [[nodiscard]] const std::string& Path() const { return path_; }

    // The tasks of the list to keep: tasks this side started (slot 0) that wait, run, or
    // failed because of the connection. Of several rows for the same transfer (same direction,
    // peer, path and folder) only the lowest counts: a transfer queued again after an
    // interruption is kept once, and not at all once its last row completed or was cancelled.
    [[nodiscard]] static std::vector<StoredTask> ToKeep(const TaskList& tasks);

    [[nodiscard]] static std::string Text(const std::vector<StoredTask>& tasks);
    // The tasks of a file's text. Lines that cannot be read are left out; problem (when given)
    // then names the first of them and how many there were. Nothing at all when the heading
    // is not there.
    [[nodiscard]] static std::optional<std::vector<StoredTask>> Parse(std::string_view text,
                                                                      std::string* problem);

    struct Loaded {
        std::vector<StoredTask> tasks;
        // Empty, or why the file (or some of its lines) could not be read. A damaged file is
        // kept beside as "<file>.damaged" so that the next save does not lose it.
        std::string problem;
    };
    // Reads the file; no file is no task and no problem.
    [[nodiscard]] Loaded Load();

    // Writes the list's tasks to keep when they differ from what was last written or read;
    // false when the file could not be written.
    bool Save(const TaskList& tasks);

    // Appends the tasks to the list as waiting tasks without a session (an upload shows the
    // size its file has now).
    static void Restore(TaskList& list, const std::vector<StoredTask>& tasks);
    // Hands every waiting task without a session whose peer has the session's announced name
    // over to that session, once it is ready (it then starts as any task queued for it).
    // Returns how many.
    static int Adopt(TaskList& list, TPeer& peer);

  private:
    std::string path_;
    std::optional<std::string> written_;  // the text last written or read
};

}  // namespace kv
