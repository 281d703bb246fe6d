// What a peer session reports to the user's desktop besides log lines and boxes: sounds, the
// chat of a peer (alerts arrive as system-modal warning boxes), and the replies for the open
// file browser of a peer. The sessions own this interface; the desktop interface
// (core/Desktop.h) extends it.
//
// Every method has a harmless default so that a front end implements only what it shows.
#pragma once

#include <string>
#include <vector>

#include "protocol/EventLog.h"

namespace kv {

class TPeer;
struct FolderListing;  // protocol/PeersFileService.h
struct FileListing;
struct MadeEntry;

class PeerEvents : public EventLog {
  public:
    // Plays one of the wave files of the Media folder by its name ("Done.wav"); only called
    // when sounds are switched on. No sound device means silence.
    virtual void PlaySound(const std::string& mediaName) { (void)mediaName; }

    // Chat of one peer: a chat was opened (by either side), a line or the peer's current
    // typing arrived, or the connection closed.
    virtual void ChatOpened(TPeer& peer) { (void)peer; }
    virtual void ChatLine(TPeer& peer, const std::string& line) {
        (void)peer;
        (void)line;
    }
    virtual void ChatDraft(TPeer& peer, const std::string& text) {
        (void)peer;
        (void)text;
    }
    virtual void ChatClosed(TPeer& peer) { (void)peer; }

    // File browser of one peer: the peer accepted browsing (open the browser or bring it to
    // front), or the connection closed (release the browser).
    virtual void BrowsingAccepted(TPeer& peer) { (void)peer; }
    virtual void BrowserReleased(TPeer& peer) { (void)peer; }

    // Replies for the open file browser of a peer (not called while none is open): a folder
    // list (308), a file list (312), a file set (316: the paths to download), a new remote
    // folder or file (454, 464: open its name for editing), and a refused rename (442: after
    // the warning, refresh the remote pane so the old name shows again).
    virtual void FolderListArrived(TPeer& peer, const FolderListing& list) {
        (void)peer;
        (void)list;
    }
    virtual void FileListArrived(TPeer& peer, const FileListing& list) {
        (void)peer;
        (void)list;
    }
    virtual void FileSetArrived(TPeer& peer, const std::vector<std::string>& paths) {
        (void)peer;
        (void)paths;
    }
    virtual void RemoteFolderMade(TPeer& peer, const MadeEntry& made) {
        (void)peer;
        (void)made;
    }
    virtual void RemoteFileMade(TPeer& peer, const MadeEntry& made) {
        (void)peer;
        (void)made;
    }
    virtual void RemoteRenameRefused(TPeer& peer) { (void)peer; }
    // Transfers started from this side ended well: a download was written (refresh the local
    // pane; folderCreated: the transfer had to create its target folder, so reload the
    // selected folder's subfolders too), or an upload was sent completely (refresh the remote
    // pane; reloadFolder: the upload task's browser-refresh flag).
    virtual void LocalRefreshRequest(TPeer& peer, bool folderCreated) {
        (void)peer;
        (void)folderCreated;
    }
    virtual void RemoteRefreshRequest(TPeer& peer, bool reloadFolder) {
        (void)peer;
        (void)reloadFolder;
    }
};

}  // namespace kv
