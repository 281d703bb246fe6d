// What the engine asks of the user's desktop: the event log, message boxes, sounds, questions
// and the per-peer chat and file-browser views. The desktop program implements it with Qt
// windows, kvnetd with log lines and default answers, and tests with recorders.
//
// Every method has a harmless default so that a front end implements only what it shows.
#pragma once

#include <string>
#include <vector>

namespace kv {

class TPeer;
struct FolderListing;  // protocol/PeersFileService.h
struct FileListing;
struct MadeEntry;

class Desktop {
  public:
    virtual ~Desktop() = default;

    // Event log lines; the front end prefixes the time ("hh:mm:ss - ").
    virtual void LogEvent(const std::string& text) { (void)text; }
    virtual void LogError(const std::string& text) { (void)text; }

    // Modal boxes titled "Error", "Information", "Warning".
    virtual void ErrorBox(const std::string& text) { LogError(text); }
    virtual void InfoBox(const std::string& text) { LogEvent(text); }
    virtual void WarningBox(const std::string& text) { LogEvent(text); }
    // System-modal boxes with a caption, each preceded by the matching beep.
    virtual void SysErrorBox(const std::string& text, const std::string& caption) {
        LogError(caption + ": " + text);
    }
    virtual void SysWarningBox(const std::string& text, const std::string& caption) {
        LogEvent(caption + ": " + text);
    }
    // A system-modal question with Yes and No; true on Yes.
    virtual bool SysQuestion(const std::string& text, const std::string& caption) {
        (void)text;
        (void)caption;
        return false;
    }

    // Plays one of the wave files of the Media folder by its name ("Done.wav"); only called
    // when sounds are switched on. No sound device means silence.
    virtual void PlaySound(const std::string& mediaName) { (void)mediaName; }

    // The connection settings dialog; true when the user confirmed it (and it applied and
    // saved the new settings).
    virtual bool EditConnectionSettings() { return false; }
    // The same dialog in two steps, as the main controller runs it, so that the old
    // connection is reset (signed out under the old settings) between them:
    // RunConnectionWizard shows the wizard and returns true when it was confirmed with
    // changed values; ApplyConnectionWizard then applies and saves those values (settings,
    // cipher key, kvnet.con; detection and discovery restart at once). A front end that only
    // implements EditConnectionSettings gets it through the defaults.
    virtual bool RunConnectionWizard() { return EditConnectionSettings(); }
    virtual void ApplyConnectionWizard() {}

    // Lets the user choose the own address among several candidates (the dialog's caption
    // is "You have " + count + " IP addresses", its label "Choose an IP address to use:");
    // returns the index chosen, or -1 when cancelled or confirmed without a selection.
    // Headless front ends take the first.
    virtual int ChooseAddress(const std::vector<std::string>& candidates) {
        return candidates.empty() ? -1 : 0;
    }

    // The "Signing out... Please wait!" window: shown while the own address is withdrawn.
    // Showing it clears its skip flag; "Skip" sets the flag.
    virtual void ShowSignOut(bool visible) { (void)visible; }
    virtual bool SignOutVisible() const { return false; }
    virtual bool SignOutSkipped() const { return false; }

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
