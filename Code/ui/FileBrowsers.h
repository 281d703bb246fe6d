// The file browser windows of the program, one per peer session: made on the first browse
// grant of a session (shown, or restored and raised, on every grant), handed the replies of
// that peer, and destroyed when the peer goes offline or its session is deleted.
#pragma once

#include <QPointer>

#include <map>
#include <memory>
#include <vector>

#include "ui/TfFile.h"

namespace kvui {

class FileBrowsers {
  public:
    explicit FileBrowsers(FileBrowserContext context);
    ~FileBrowsers();
    FileBrowsers(const FileBrowsers&) = delete;
    FileBrowsers& operator=(const FileBrowsers&) = delete;

    // The window of a session, or null.
    [[nodiscard]] TfFile* Of(const kv::TPeer& peer) const;
    [[nodiscard]] std::size_t Count() const { return windows_.size(); }

    // The peer granted browsing: the session's window is made when it has none, shown (or
    // restored and raised) and reset.
    void BrowsingAccepted(kv::TPeer& peer);
    // The peer went offline or its session is being deleted: its window goes (after the
    // current event, so a window that started it is not deleted under it).
    void Release(kv::TPeer& peer);

  private:
    FileBrowserContext context_;
    std::map<const kv::TPeer*, std::unique_ptr<TfFile>> windows_;
    std::vector<QPointer<TfFile>> retired_;  // waiting for their deferred deletion
};

}  // namespace kvui
