// The desktop of the tests: records everything the engine shows or asks, and answers
// questions and choices as a test sets them. One recorder for every engine test, so that a
// test reads what a user would have seen.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/Desktop.h"
#include "protocol/Peers.h"
#include "protocol/PeersFileService.h"

namespace kvtest {

class RecordingDesktop : public kv::Desktop {
  public:
    // ---- What was shown, in order of arrival within each list ----
    std::vector<std::string> log;        // LogEvent and LogError lines
    std::vector<std::string> errors;     // LogError lines and ErrorBox texts
    std::vector<std::string> warnings;   // WarningBox texts, system warnings as "caption: text"
    std::vector<std::string> sysErrors;  // system error boxes as "caption: text"
    std::vector<std::string> boxes;      // every box; system boxes as "caption: text"
    std::vector<std::string> sounds;     // media names played
    std::vector<std::string> chat;       // "opened", "line:TEXT", "draft:TEXT", "closed"
    int browsingAccepted = 0;
    int browserReleased = 0;
    std::vector<kv::FolderListing> folderLists;
    std::vector<kv::FileListing> fileLists;
    std::vector<std::vector<std::string>> fileSets;
    std::vector<std::string> made;  // "folder NAME" or "file NAME"
    int renameRefused = 0;
    std::vector<bool> localRefreshes, remoteRefreshes;
    std::vector<std::pair<std::string, std::string>> asked;  // questions: text, caption
    std::vector<std::vector<std::string>> offered;           // address choices offered

    // ---- Answers and what runs while a modal window is open ----
    bool answer = false;  // the answer to every question (No, as the headless desktops)
    int choice = 0;       // the address chosen (-1: cancelled)
    std::function<void()> whileChoosing;
    std::function<void()> duringSysErrorBox;
    bool wizardConfirmed = false;
    std::function<void()> whileWizardOpen;
    int skipAfterChecks = -1;  // the sign-out window's Skip: -1 never, else after that many checks
    // When set, the connection wizard and the sign-out window note their steps here
    // ("RunConnectionWizard", "ApplyConnectionWizard", "ShowSignOut", "HideSignOut").
    std::vector<std::string>* trace = nullptr;

    void LogEvent(const std::string& text) override { log.push_back(text); }
    void LogError(const std::string& text) override {
        log.push_back(text);
        errors.push_back(text);
    }
    void ErrorBox(const std::string& text) override {
        errors.push_back(text);
        boxes.push_back(text);
    }
    void InfoBox(const std::string& text) override { boxes.push_back(text); }
    void WarningBox(const std::string& text) override {
        warnings.push_back(text);
        boxes.push_back(text);
    }
    void SysErrorBox(const std::string& text, const std::string& caption) override {
        sysErrors.push_back(caption + ": " + text);
        boxes.push_back(caption + ": " + text);
        if (duringSysErrorBox) duringSysErrorBox();
    }
    void SysWarningBox(const std::string& text, const std::string& caption) override {
        warnings.push_back(caption + ": " + text);
        boxes.push_back(caption + ": " + text);
    }
    bool SysQuestion(const std::string& text, const std::string& caption) override {
        asked.emplace_back(text, caption);
        return answer;
    }
    void PlaySound(const std::string& mediaName) override { sounds.push_back(mediaName); }

    bool RunConnectionWizard() override {
        Trace("RunConnectionWizard");
        if (whileWizardOpen) whileWizardOpen();
        return wizardConfirmed;
    }
    void ApplyConnectionWizard() override { Trace("ApplyConnectionWizard"); }
    int ChooseAddress(const std::vector<std::string>& candidates) override {
        offered.push_back(candidates);
        if (whileChoosing) whileChoosing();
        return choice;
    }
    void ShowSignOut(bool visible) override {
        Trace(visible ? "ShowSignOut" : "HideSignOut");
        skipChecks_ = 0;
    }
    bool SignOutSkipped() const override {
        return skipAfterChecks >= 0 && ++skipChecks_ > skipAfterChecks;
    }

    void ChatOpened(kv::TPeer&) override { chat.push_back("opened"); }
    void ChatLine(kv::TPeer&, const std::string& line) override { chat.push_back("line:" + line); }
    void ChatDraft(kv::TPeer&, const std::string& text) override {
        chat.push_back("draft:" + text);
    }
    void ChatClosed(kv::TPeer&) override { chat.push_back("closed"); }
    void BrowsingAccepted(kv::TPeer&) override { ++browsingAccepted; }
    void BrowserReleased(kv::TPeer&) override { ++browserReleased; }
    void FolderListArrived(kv::TPeer&, const kv::FolderListing& list) override {
        folderLists.push_back(list);
    }
    void FileListArrived(kv::TPeer&, const kv::FileListing& list) override {
        fileLists.push_back(list);
    }
    void FileSetArrived(kv::TPeer&, const std::vector<std::string>& paths) override {
        fileSets.push_back(paths);
    }
    void RemoteFolderMade(kv::TPeer&, const kv::MadeEntry& entry) override {
        made.push_back("folder " + entry.name);
    }
    void RemoteFileMade(kv::TPeer&, const kv::MadeEntry& entry) override {
        made.push_back("file " + entry.name);
    }
    void RemoteRenameRefused(kv::TPeer&) override { ++renameRefused; }
    void LocalRefreshRequest(kv::TPeer&, bool folderCreated) override {
        localRefreshes.push_back(folderCreated);
    }
    void RemoteRefreshRequest(kv::TPeer&, bool reloadFolder) override {
        remoteRefreshes.push_back(reloadFolder);
    }

    // How often the log holds exactly that line; whether it holds it; whether a line starts so.
    [[nodiscard]] int Count(const std::string& line) const {
        return static_cast<int>(std::count(log.begin(), log.end(), line));
    }
    [[nodiscard]] bool Logged(const std::string& line) const { return Count(line) > 0; }
    [[nodiscard]] bool LoggedStart(const std::string& start) const {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.starts_with(start); });
    }

  private:
    void Trace(const std::string& step) {
        if (trace) trace->push_back(step);
    }
    mutable int skipChecks_ = 0;
};

}  // namespace kvtest
